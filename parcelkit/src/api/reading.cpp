// The reading half of the extended C API: an archive opened as an unpack reads it, its
// entries described, read into the caller's buffer or through a callback, and tested; and
// parcelkit_test, which tests them all.
#include "api/support.h"

#include "api/request.h"
#include "api/run_request.h"
#include "core/filetime.h"
#include "format/display_text.h"
#include "format/entry_names.h"
#include "ops/diagnosis.h"
#include "ops/open_as_unpacked.h"
#include "ops/unpack.h"
#include "os/os.h"
#include "read/reader.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace parcelkit::api {

namespace {

int64_t UnixSeconds(uint64_t fileTime) {
    return int64_t(fileTime / kFileTimeUnitsPerSecond) - kPosixEpochOffsetSeconds;
}

int BadArgument(parcelkit_failure* failure, const std::string& text) {
    Record(failure, PARCELKIT_REASON_BAD_ARGUMENT, text);
    return kResultFailed;
}

// Records why entry `index` is bad after `result`, in the words of the look at all records
// or of the reader's result, with the reason the operation recorded (DAMAGED when none). A
// cancel is recorded as such.
int BadEntry(parcelkit_reader& reader, int32_t index, ArchiveResult result,
             parcelkit_failure* failure) {
    const FailureDetail& detail = reader.operation.failure;
    if (detail.reason == PARCELKIT_REASON_CANCELLED) {
        RecordOperation(failure, detail, {});
        return kResultFailed;
    }
    std::string message;
    BadEntryMessage(reader.path, reader.handle, index, result, &message);
    char name[kMaxPath] = {};
    GetEntryName(reader.handle, index, name);
    const parcelkit_reason reason =
        detail.reason == PARCELKIT_REASON_NONE ? PARCELKIT_REASON_DAMAGED : detail.reason;
    Record(failure, reason, message, detail.path.empty() ? reader.path : detail.path, name,
           detail.systemError, detail.value);
    return kResultFailed;
}

int Open(const char* archive, const parcelkit_options* options, parcelkit_reader** out,
         parcelkit_failure* failure) {
    Clear(failure);
    if (!out)
        return BadArgument(failure, "open: the place for the reader is null");
    *out = nullptr;
    parcelkit_options settings;
    if (!archive || !ReadOptions(options, &settings))
        return BadArgument(failure, "open: the path is null or the options' size is too small");
    const int kind = KindFor(settings, archive);
    // The checks of an unpack request; the folder, the current one, is not looked at.
    Request request;
    if (const int code = CheckRequest(PARCELKIT_UNPACK, kind, ".", archive, &request)) {
        RecordRequestCode(failure, code, archive, "", kind);
        return code;
    }
    auto reader = std::make_unique<parcelkit_reader>(settings);
    reader->path = archive;
    Configure(reader->operation, reader->options, reader->bridge);
    reader->handle = OpenArchiveAsUnpacked(reader->operation, request.archive);
    if (!reader->handle) {
        bool missing = false;
        if (const std::string problem = OpenProblem(archive, &missing); !problem.empty()) {
            Record(failure, PARCELKIT_REASON_SYSTEM,
                   Quoted(archive) + " cannot be read: " + problem, archive);
            return kResultFailed;
        }
        const std::string what = Quoted(archive) + " is not a readable archive of its kind";
        ArchiveFinding finding = DiagnoseArchive(archive);
        if (finding.path.empty())
            finding.path = archive;
        if (finding.issue != ArchiveIssue::None)
            RecordFinding(failure, finding, what + ": ");
        Record(failure, PARCELKIT_REASON_NOT_AN_ARCHIVE, what, archive);
        return kResultFailed;
    }
    EntryInfo info;
    GetEntry(reader->handle, -1, &info);
    reader->count = size_t(info.index);
    *out = reader.release();
    return kResultOk;
}

// Checks the handle and the index: 0, or FAILED with BAD_ARGUMENT recorded.
int CheckEntryArgument(const parcelkit_reader* reader, size_t index, parcelkit_failure* failure) {
    if (!reader)
        return BadArgument(failure, "the reader is null");
    if (index >= reader->count)
        return BadArgument(failure, Quoted(reader->path) + ": there is no entry " +
                                        std::to_string(index) + "; it holds " +
                                        std::to_string(reader->count));
    return kResultOk;
}

int Describe(parcelkit_reader* reader, size_t index, parcelkit_entry* entry,
             parcelkit_failure* failure) {
    Clear(failure);
    if (const int code = CheckEntryArgument(reader, index, failure))
        return code;
    if (!entry)
        return BadArgument(failure, "describe: the entry is null");
    reader->operation.failure = FailureDetail{};
    EntryInfo info;
    if (const ArchiveResult result = GetEntry(reader->handle, int32_t(index), &info))
        return BadEntry(*reader, int32_t(index), result, failure);
    std::memset(entry, 0, sizeof *entry);
    std::memcpy(entry->name, info.name, sizeof entry->name);
    entry->name_length = uint32_t(std::strlen(info.name));
    entry->packed_size = info.compressedSize;
    entry->size = info.uncompressedSize;
    entry->method = info.method;
    entry->crc32 = info.crc32;
    entry->attributes = info.attributes;
    entry->modified = UnixSeconds(info.modificationTime);
    entry->accessed = UnixSeconds(info.accessTime);
    entry->created = UnixSeconds(info.creationTime);
    std::string shown;
    entry->foreign_name = !os::NameInCodePage(info.name, &shown);
    std::snprintf(entry->system_name, sizeof entry->system_name, "%s", shown.c_str());
    return kResultOk;
}

// Reads entry `index` through the sink (null: nowhere) and records why it is bad: damaged
// data, an unsafe name, or an encryption flag that the look at all records finds.
int Stream(parcelkit_reader* reader, size_t index, const EntrySink* sink,
           parcelkit_failure* failure) {
    if (const int code = CheckEntryArgument(reader, index, failure))
        return code;
    reader->operation.failure = FailureDetail{};
    const int32_t at = int32_t(index);
    if (const ArchiveResult result = StreamEntry(reader->handle, at, sink))
        return BadEntry(*reader, at, result, failure);
    EntryInfo info;
    if (const ArchiveResult result = GetEntry(reader->handle, at, &info))
        return BadEntry(*reader, at, result, failure);
    // An unpack refuses an archive with a name that would leave the destination.
    ArchiveFinding finding;
    if (!StaysInsideFolder(info.name)) {
        finding.issue = ArchiveIssue::UnsafeName;
    } else {
        if (!reader->surveyed) {
            RawArchive raw;
            reader->survey = SurveyArchive(reader->path, &raw);
            reader->surveyed = true;
        }
        if (reader->survey.issue == ArchiveIssue::Encrypted && reader->survey.entry == info.name)
            finding = reader->survey;
    }
    if (finding.issue == ArchiveIssue::None)
        return kResultOk;
    finding.entry = info.name;
    RecordFinding(failure, finding, Quoted(reader->path) + ": ");
    return kResultFailed;
}

struct Buffer {
    uint8_t* data;
    size_t capacity;
    size_t length;

    static bool Accept(void* context, const uint8_t* data, uint32_t size) {
        Buffer& buffer = *static_cast<Buffer*>(context);
        if (size > buffer.capacity - buffer.length)
            return false;
        std::memcpy(buffer.data + buffer.length, data, size);
        buffer.length += size;
        return true;
    }
};

struct Callback {
    parcelkit_data_fn sink;
    void* user;

    static bool Accept(void* context, const uint8_t* data, uint32_t size) {
        const Callback& callback = *static_cast<const Callback*>(context);
        return callback.sink(callback.user, data, size) == 0;
    }
};

int Read(parcelkit_reader* reader, size_t index, void* buffer, size_t capacity, size_t* length,
         parcelkit_failure* failure) {
    Clear(failure);
    parcelkit_entry entry;
    if (const int code = Describe(reader, index, &entry, failure))
        return code;
    if (length)
        *length = entry.size;
    if (entry.size > capacity)
        return BadArgument(failure, Quoted(reader->path) + ": entry " +
                                        Quoted(DisplayName(entry.name)) + " holds " +
                                        std::to_string(entry.size) + " bytes; the buffer holds " +
                                        std::to_string(capacity));
    if (!buffer && capacity > 0)
        return BadArgument(failure, "read: the buffer is null");
    Buffer target{static_cast<uint8_t*>(buffer), capacity, 0};
    const EntrySink sink{&Buffer::Accept, &target};
    return Stream(reader, index, &sink, failure);
}

int ReadTo(parcelkit_reader* reader, size_t index, parcelkit_data_fn sink, void* user,
           parcelkit_failure* failure) {
    Clear(failure);
    if (!sink)
        return BadArgument(failure, "read: the callback is null");
    Callback callback{sink, user};
    const EntrySink entrySink{&Callback::Accept, &callback};
    return Stream(reader, index, &entrySink, failure);
}

int TestAll(const char* archive, const parcelkit_options* options, parcelkit_failure* failure) {
    parcelkit_reader* opened = nullptr;
    if (const int code = Open(archive, options, &opened, failure))
        return code;
    const std::unique_ptr<parcelkit_reader> reader(opened);
    for (size_t index = 0; index < reader->count; ++index)
        if (const int code = Stream(reader.get(), index, nullptr, failure))
            return code;
    return kResultOk;
}

} // namespace

} // namespace parcelkit::api

extern "C" {

int parcelkit_open(const char* archive, const parcelkit_options* options, parcelkit_reader** reader,
                   parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] { return Open(archive, options, reader, failure); });
}

size_t parcelkit_entry_count(const parcelkit_reader* reader) {
    return reader ? reader->count : 0;
}

int parcelkit_describe(parcelkit_reader* reader, size_t index, parcelkit_entry* entry,
                       parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] { return Describe(reader, index, entry, failure); });
}

int parcelkit_read(parcelkit_reader* reader, size_t index, void* buffer, size_t capacity,
                   size_t* length, parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] { return Read(reader, index, buffer, capacity, length, failure); });
}

int parcelkit_read_to(parcelkit_reader* reader, size_t index, parcelkit_data_fn sink, void* user,
                      parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] { return ReadTo(reader, index, sink, user, failure); });
}

int parcelkit_test_entry(parcelkit_reader* reader, size_t index, parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] {
        Clear(failure);
        return Stream(reader, index, nullptr, failure);
    });
}

int parcelkit_test(const char* archive, const parcelkit_options* options,
                   parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] { return TestAll(archive, options, failure); });
}

void parcelkit_close(parcelkit_reader* reader) {
    delete reader;
}
}

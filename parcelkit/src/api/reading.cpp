// The reading half of the extended C API: an archive opened as an unpack reads it, its
// entries found by name, described, read into the caller's buffer, through a callback or
// piece by piece, and tested; and parcelkit_test, which tests them all.
#include "api/entry_access.h"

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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace parcelkit::api {

// Serves the reader API over a handle from OpenArchiveAsUnpacked or OpenSourceAsUnpacked, held in
// a parcelkit_reader together with its options, path and, for memory and callbacks, its byte
// source. The exported functions that take a failure record run their work inside Guarded. Reading
// into a buffer, reading to a callback and testing all pass through Stream. Stream decodes the
// entry through an EntrySink and then applies the checks an unpack would make, so all three refuse
// the same entries. Archive-layer results become records through BadEntry, which adds the entry's
// name and a message. Locate builds its name table on its first call.
int BadArgument(parcelkit_failure* failure, const std::string& text) {
    Record(failure, PARCELKIT_REASON_BAD_ARGUMENT, text);
    return kResultFailed;
}

// A cancel is passed on as it was met, with no entry message. Otherwise the reason is the one the
// call met, or DAMAGED when it met none, and the path falls back to the reader's path. The last
// argument tells BadEntryMessage whether the archive is read from a file.
int BadEntry(parcelkit_reader& reader, const Failure& met, int32_t index, ArchiveResult result,
             parcelkit_failure* failure) {
    if (met.reason == PARCELKIT_REASON_CANCELLED) {
        Record(failure, met, {});
        return kResultFailed;
    }
    std::string message;
    BadEntryMessage(reader.path, reader.handle, index, result, &message, !reader.source);
    // Zero-filled so that the name stays empty when GetEntryName cannot fill it.
    char name[kMaxPath] = {};
    GetEntryName(reader.handle, index, name);
    Record(failure, met.failed() ? met.reason : PARCELKIT_REASON_DAMAGED, message,
           met.path.empty() ? reader.path : met.path, name, met.systemError, met.value);
    return kResultFailed;
}

// Valid indexes run from 0 to count - 1. A reader of 3 entries rejects index 3 with "there is no
// entry 3; it holds 3".
int CheckEntryArgument(const parcelkit_reader* reader, size_t index, parcelkit_failure* failure) {
    if (!reader)
        return BadArgument(failure, "the reader is null");
    if (index >= reader->count)
        return BadArgument(failure, Quoted(reader->path) + ": there is no entry " +
                                        std::to_string(index) + "; it holds " +
                                        std::to_string(reader->count));
    return kResultOk;
}

// Decides whether an unpack would take the entry. With NameCheck::Refuse its name must stay inside
// the folder, and the entry must not be encrypted. A reader over a source learns about encryption
// from CheckEntry on this one entry. A reader over a file surveys the whole archive once and
// compares the entry the survey names.
int CheckAsUnpack(parcelkit_reader* reader, int32_t at, parcelkit_failure* failure,
                  NameCheck names) {
    EntryInfo info;
    if (const ArchiveResult result = GetEntry(reader->handle, at, &info))
        return BadEntry(*reader, Failure{}, at, result, failure);
    Failure finding;
    if (names == NameCheck::Refuse && !StaysInsideFolder(info.name)) {
        finding = MakeFinding(PARCELKIT_REASON_UNSAFE_NAME, ArchiveIssue::UnsafeName);
    } else if (reader->source) {
        // No file to look at all records of: the entry's own check sees its encryption flag.
        EntryInfo checked;
        Failure check;
        // Only an encrypted verdict fails here; any other result of CheckEntry is ignored by this
        // check.
        if (CheckEntry(reader->handle, at, &checked, &check) != kArchiveOk &&
            check.reason == PARCELKIT_REASON_ENCRYPTED) {
            Record(failure, PARCELKIT_REASON_ENCRYPTED,
                   Quoted(reader->path) + ": entry " + Quoted(DisplayName(info.name)) +
                       " is encrypted",
                   reader->path, info.name);
            return kResultFailed;
        }
    } else {
        // The survey is kept in the reader, and surveyed is set once an answer is kept, so later
        // entries reuse one survey of the file.
        if (!reader->surveyed) {
            RawArchive raw;
            reader->survey = SurveyArchive(reader->path, &raw);
            // A look that memory or the system cut short is no answer: it fails this check
            // and is tried again by the next.
            const ArchiveIssue issue = reader->survey.issue;
            if (issue == ArchiveIssue::OutOfMemory || issue == ArchiveIssue::SystemFailure)
                finding = reader->survey;
            else
                reader->surveyed = true;
        }
        // The survey names one encrypted entry, and only the entry stored under exactly that name
        // is refused.
        if (reader->survey.issue == ArchiveIssue::Encrypted && reader->survey.entry == info.name)
            finding = reader->survey;
    }
    if (!finding.failed())
        return kResultOk;
    // The failure carries the entry's stored name, and the record's text gets the quoted archive
    // path in front.
    finding.entry = info.name;
    Record(failure, finding, Quoted(reader->path) + ": ");
    return kResultFailed;
}

// GetEntry with index -1 reports the entry count in info.index. That count becomes the bound that
// every later index check uses.
int Adopt(std::unique_ptr<parcelkit_reader> reader, parcelkit_reader** out) {
    EntryInfo info;
    GetEntry(reader->handle, -1, &info);
    reader->count = size_t(info.index);
    *out = reader.release();
    return kResultOk;
}

namespace {

// Drops the part of a second in the file time, then moves from the file-time epoch to the POSIX
// one.
int64_t UnixSeconds(uint64_t fileTime) {
    return int64_t(fileTime / kFileTimeUnitsPerSecond) - kPosixEpochOffsetSeconds;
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
    // The checks of an unpack request. There is no folder: the archive stands in for it, so
    // that an absolute archive path needs no current folder (one deleted meanwhile, say).
    Request request;
    if (const int code = CheckRequest(PARCELKIT_UNPACK, kind, archive, archive, &request)) {
        RecordRequestCode(failure, code, archive, archive, kind);
        return code;
    }
    auto reader = std::make_unique<parcelkit_reader>(settings);
    reader->path = archive;
    Configure(reader->operation, reader->options, reader->bridge);
    reader->handle = OpenArchiveAsUnpacked(reader->operation, request.archive);
    // A failed open is explained in this order: memory running out as it was met, then a file the
    // system cannot read, then a diagnosis of why its contents are no archive.
    if (!reader->handle) {
        if (const Failure& found = reader->operation.failure;
            found.reason == PARCELKIT_REASON_OUT_OF_MEMORY) {
            Record(failure, found, Quoted(archive) + ": ");
            return kResultFailed;
        }
        bool missing = false;
        if (const std::string problem = OpenProblem(archive, &missing); !problem.empty()) {
            Record(failure, PARCELKIT_REASON_SYSTEM,
                   Quoted(archive) + " cannot be read: " + problem, archive);
            return kResultFailed;
        }
        const std::string what = Quoted(archive) + " is not a readable archive of its kind";
        Failure finding = DiagnoseArchive(archive);
        if (finding.path.empty())
            finding.path = archive;
        // Two records follow each other: first the diagnosed finding behind the archive text, then
        // the general NOT_AN_ARCHIVE failure.
        Record(failure, finding, what + ": ");
        Record(failure, PARCELKIT_REASON_NOT_AN_ARCHIVE, what, archive);
        return kResultFailed;
    }
    return Adopt(std::move(reader), out);
}

int Describe(parcelkit_reader* reader, size_t index, parcelkit_entry* entry,
             parcelkit_failure* failure) {
    Clear(failure);
    if (const int code = CheckEntryArgument(reader, index, failure))
        return code;
    if (!entry)
        return BadArgument(failure, "describe: the entry is null");
    EntryInfo info;
    if (const ArchiveResult result = GetEntry(reader->handle, int32_t(index), &info))
        return BadEntry(*reader, Failure{}, int32_t(index), result, failure);
    // Zeroing first leaves every field and name byte not set below at 0.
    std::memset(entry, 0, sizeof *entry);
    // This copies the full size of entry->name out of info.name, so info.name must be at least
    // that large.
    std::memcpy(entry->name, info.name, sizeof entry->name);
    entry->name_length = uint32_t(std::strlen(info.name));
    // The archive's sizes are 32-bit, as the public record's fields are.
    entry->packed_size = uint32_t(info.compressedSize);
    entry->size = uint32_t(info.uncompressedSize);
    entry->method = info.method;
    entry->crc32 = info.crc32;
    entry->attributes = info.attributes;
    entry->modified = UnixSeconds(info.modificationTime);
    entry->accessed = UnixSeconds(info.accessTime);
    entry->created = UnixSeconds(info.creationTime);
    std::string shown;
    // foreign_name marks a name with no form in the system's code page; shown still gets the text
    // to show.
    entry->foreign_name = !os::NameInCodePage(info.name, &shown);
    // On POSIX the system takes a name's bytes as they are; those that are no UTF-8 cannot be
    // handed out as text.
    if (!IsUtf8(shown)) {
        shown = Utf8Replacing(shown);
        entry->foreign_name = 1;
    }
    // snprintf cuts the name to the field and always ends it with a terminator.
    std::snprintf(entry->system_name, sizeof entry->system_name, "%s", shown.c_str());
    return kResultOk;
}

// Reads entry `index` through the sink (null: nowhere) and records why it is bad: damaged
// data, or what an unpack would refuse.
int Stream(parcelkit_reader* reader, size_t index, const EntrySink* sink,
           parcelkit_failure* failure) {
    if (const int code = CheckEntryArgument(reader, index, failure))
        return code;
    const int32_t at = int32_t(index);
    // The ReaderCall is made before the read so that call.failure() gives what this read met.
    const ReaderCall call(reader->handle);
    if (const ArchiveResult result = StreamEntry(reader->handle, at, sink))
        return BadEntry(*reader, call.failure(), at, result, failure);
    // The data is checked before the name and encryption, so a damaged entry is reported as
    // damaged even when its name would also be refused.
    return CheckAsUnpack(reader, at, failure, NameCheck::Refuse);
}

// A bounded sink into the caller's buffer; length counts the bytes written so far and never passes
// capacity.
struct Buffer {
    uint8_t* data;
    size_t capacity;
    size_t length;

    static bool Accept(void* context, const uint8_t* data, uint32_t size) {
        Buffer& buffer = *static_cast<Buffer*>(context);
        // Comparing against the room left keeps length + size from overflowing. A chunk that does
        // not fit returns false, which stops the stream.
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
        // Any nonzero return from the caller's function stops the stream.
        return callback.sink(callback.user, data, size) == 0;
    }
};

// The entry is described first to learn its size, and the size is reported through length even
// when the read is then refused. An entry of 5000 bytes and a capacity of 4096 give length 5000
// and BAD_ARGUMENT.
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
    // A null buffer passes with capacity 0, which fits only an empty entry.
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

// The index of the entry stored under `name`: the first such entry, found in a table of the
// names made on the first call. NO_MATCH when no entry has it, DAMAGED when the central
// directory cannot be read as far as every entry.
int Locate(parcelkit_reader* reader, const char* name, size_t* index, parcelkit_failure* failure) {
    Clear(failure);
    if (!reader || !name || !index)
        return BadArgument(failure,
                           "locate: the reader, the name or the place for the index is null");
    // The table is built once. Reading names stops at the first name that cannot be read, and
    // namesKnown records how far it got.
    if (!reader->named) {
        reader->names.reserve(reader->count);
        char stored[kMaxPath];
        reader->namesKnown = 0;
        while (reader->namesKnown < reader->count &&
               GetEntryName(reader->handle, int32_t(reader->namesKnown), stored) == kArchiveOk)
            reader->names.emplace(stored, reader->namesKnown++);
        reader->named = true;
    }
    if (const auto found = reader->names.find(name); found != reader->names.end()) {
        *index = found->second;
        return kResultOk;
    }
    // A name not found while some names are still unknown cannot be called missing. The failure is
    // reported against the first entry whose name could not be read.
    if (reader->namesKnown < reader->count)
        return BadEntry(*reader, Failure{}, int32_t(reader->namesKnown), kArchiveHeaderMismatch,
                        failure);
    Record(failure, PARCELKIT_REASON_NO_MATCH,
           Quoted(reader->path) + " holds no entry " + Quoted(DisplayName(name)), reader->path,
           name);
    return kResultFailed;
}

// The entry is checked as an unpack would check it before any stream is made, so a refused entry
// never yields a stream. The stream is handed out only once OpenEntryPull succeeds.
int EntryOpen(parcelkit_reader* reader, size_t index, parcelkit_entry_stream** out,
              parcelkit_failure* failure) {
    Clear(failure);
    if (!out)
        return BadArgument(failure, "entry open: the place for the stream is null");
    *out = nullptr;
    if (const int code = CheckEntryArgument(reader, index, failure))
        return code;
    const int32_t at = int32_t(index);
    if (const int code = CheckAsUnpack(reader, at, failure, NameCheck::Refuse))
        return code;
    auto stream = std::make_unique<parcelkit_entry_stream>(*reader, index);
    const ReaderCall call(reader->handle);
    if (const ArchiveResult result = OpenEntryPull(reader->handle, at, &stream->pull))
        return BadEntry(*reader, call.failure(), at, result, failure);
    *out = stream.release();
    return kResultOk;
}

int EntryRead(parcelkit_entry_stream* stream, void* buffer, size_t capacity, size_t* length,
              parcelkit_failure* failure) {
    Clear(failure);
    if (!stream || !length || (!buffer && capacity > 0))
        return BadArgument(failure, "entry read: the stream, the buffer or the length is null");
    *length = 0;
    parcelkit_reader& reader = stream->reader;
    uint32_t produced = 0;
    // A capacity above UINT32_MAX is clamped, so one call reads at most UINT32_MAX bytes.
    const uint32_t count = uint32_t(std::min<size_t>(capacity, UINT32_MAX));
    const ReaderCall call(reader.handle);
    if (const ArchiveResult result =
            ReadEntryPull(stream->pull, static_cast<uint8_t*>(buffer), count, &produced))
        return BadEntry(reader, call.failure(), int32_t(stream->index), result, failure);
    *length = produced;
    return kResultOk;
}

int Executable(parcelkit_reader* reader, size_t index, int* executable,
               parcelkit_failure* failure) {
    Clear(failure);
    if (const int code = CheckEntryArgument(reader, index, failure))
        return code;
    if (!executable)
        return BadArgument(failure, "executable: the place for the answer is null");
    EntryInfo info;
    if (const ArchiveResult result = GetEntry(reader->handle, int32_t(index), &info))
        return BadEntry(*reader, Failure{}, int32_t(index), result, failure);
    *executable = info.executable ? 1 : 0;
    return kResultOk;
}

// Opens the archive, reports totals with no chosen indexes, then streams every entry to nowhere.
// It stops at the first bad entry with that entry's code; the unique_ptr closes the reader on
// every path.
int TestAll(const char* archive, const parcelkit_options* options, parcelkit_failure* failure) {
    parcelkit_reader* opened = nullptr;
    if (const int code = Open(archive, options, &opened, failure))
        return code;
    const std::unique_ptr<parcelkit_reader> reader(opened);
    TellTotals(*reader, nullptr);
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

// A null reader counts as holding no entries.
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

// Testing is a Stream with no sink: the data is decoded and checked but kept nowhere.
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

int parcelkit_locate(parcelkit_reader* reader, const char* name, size_t* index,
                     parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] { return Locate(reader, name, index, failure); });
}

int parcelkit_entry_open(parcelkit_reader* reader, size_t index, parcelkit_entry_stream** stream,
                         parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] { return EntryOpen(reader, index, stream, failure); });
}

int parcelkit_entry_read(parcelkit_entry_stream* stream, void* buffer, size_t capacity,
                         size_t* length, parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] { return EntryRead(stream, buffer, capacity, length, failure); });
}

// Deleting null does nothing, so a null stream may be closed.
void parcelkit_entry_close(parcelkit_entry_stream* stream) {
    delete stream;
}

int parcelkit_entry_executable(parcelkit_reader* reader, size_t index, int* executable,
                               parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] { return Executable(reader, index, executable, failure); });
}

// Deleting null does nothing, so a null reader may be closed.
void parcelkit_close(parcelkit_reader* reader) {
    delete reader;
}
}

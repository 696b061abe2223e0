#include "read/reader.h"

#include "core/operation.h"
#include "format/dostime.h"
#include "format/read_window.h"
#include "format/records.h"
#include "os/os.h"
#include "read/file_source.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace parcelkit {

namespace {

// The central directory is read through its own window, so that reading an entry's data
// never pushes the next central header out. The data window holds any local header with its
// extra field and feeds the inflater; the output buffer collects what goes to the file.
constexpr uint32_t kCentralWindowSize = 64 * 1024;
constexpr uint32_t kDataWindowSize = 256 * 1024;
constexpr uint32_t kOutputSize = 256 * 1024;

} // namespace

struct ArchiveReader {
    ArchiveReader(ArchiveFile file, Operation& operation)
        : archive(std::move(file)), settings(operation), outcome(&operation),
          signatures(operation.signatures) {}

    ArchiveFile archive;
    const Settings& settings;
    Outcome* outcome; // where failures are recorded: the operation's, or a call's (ReportTo)
    const SignatureSet signatures; // those of the operation when the archive was opened
    uint64_t leading = 0;          // bytes before the archive proper
    uint32_t entryCount = 0;
    uint64_t centralOffset = 0;
    uint64_t centralSize = 0;

    // The central-directory cursor and the fields of the current central header.
    uint32_t current = 0;
    uint64_t position = 0; // of the current central header, in archive offsets
    bool valid = false;
    CentralHeader header{};
    char name[kMaxPath] = {};
    // Where each central header begins, for the headers the cursor has reached so far: an
    // entry it has passed is found again without walking from the first.
    std::unique_ptr<uint64_t[]> positions;
    uint32_t positionsKnown = 0;

    ReadWindow central;
    ReadWindow data;
    EntryStream stream;
    std::unique_ptr<uint8_t[]> output;

    EntryInfo cached{};
    int32_t cachedIndex = -1;
};

namespace {

// Reads the central header at `position` into the cursor's fields. A name of kMaxPath bytes
// or more has no room in the name buffer and makes the header bad.
ArchiveResult ReadCentralHeader(ArchiveReader& reader, uint64_t position) {
    CentralRecord record;
    if (const ArchiveResult status =
            ReadCentralRecord(reader.archive, reader.central, reader.leading, position,
                              reader.signatures, kMaxNameLength, &record))
        return status;
    reader.header = record.header;
    std::memcpy(reader.name, record.name, record.header.nameLength);
    reader.name[record.header.nameLength] = '\0';
    return kArchiveOk;
}

// Puts the cursor on the central header of entry `index` at `position` and reads it; a
// header read for the first time has its position kept.
void ReadHeaderAt(ArchiveReader& reader, uint32_t index, uint64_t position) {
    reader.current = index;
    reader.position = position;
    reader.valid = ReadCentralHeader(reader, position) == kArchiveOk;
    if (reader.valid && index == reader.positionsKnown)
        reader.positions[reader.positionsKnown++] = position;
}

void MoveToFirst(ArchiveReader& reader) {
    reader.valid = false;
    if (reader.entryCount > 0)
        ReadHeaderAt(reader, 0, reader.centralOffset);
}

// Moves the cursor to entry `index` (below the entry count): at once to a header read before,
// else on from the last one known. False when a central header on the way, or the entry's
// own, cannot be read: the cursor cannot pass it.
bool MoveTo(ArchiveReader& reader, uint32_t index) {
    if (reader.valid && index == reader.current)
        return true;
    if (index < reader.positionsKnown) {
        ReadHeaderAt(reader, index, reader.positions[index]);
        return reader.valid;
    }
    if (reader.positionsKnown == 0)
        return false;
    const uint32_t last = reader.positionsKnown - 1;
    if (!reader.valid || reader.current != last)
        ReadHeaderAt(reader, last, reader.positions[last]);
    while (reader.valid && reader.current < index)
        ReadHeaderAt(reader, reader.current + 1,
                     reader.position + CentralRecordSize(reader.header));
    return reader.valid;
}

// Checks the current entry's local header against its central header and gives the position
// and length of its local extra field; the entry data follows the extra field.
ArchiveResult CheckLocalHeader(ArchiveReader& reader, uint64_t* extraAt, uint32_t* extraLength) {
    LocalRecord local;
    if (const ArchiveResult status =
            ReadLocalRecord(reader.archive, reader.data, reader.leading, reader.signatures,
                            reader.header, reinterpret_cast<const uint8_t*>(reader.name), &local))
        return status;
    *extraAt = local.extraAt;
    *extraLength = local.header.extraLength;
    return kArchiveOk;
}

// Fills the description of the current entry from its headers.
ArchiveResult DescribeCurrent(ArchiveReader& reader, EntryInfo* info) {
    uint64_t extraAt = 0;
    uint32_t extraLength = 0;
    if (CheckLocalHeader(reader, &extraAt, &extraLength) != kArchiveOk)
        return kArchiveHeaderMismatch;
    const uint8_t* extra = nullptr;
    if (extraLength > 0) {
        extra = reader.data.Fetch(reader.archive, extraAt, extraLength);
        if (!extra)
            return kArchiveExtraUnreadable;
    }
    const CentralHeader& header = reader.header;
    // Times without a stamp come from the DOS date and time, which costs a look at the time
    // zone: it is only converted when needed.
    EntryTimes times{};
    const uint8_t stamped = ApplyTimestampBlock(extra, extraLength, &times);
    if (stamped != kTimestampAll) {
        const uint64_t dosTime =
            LocalDosTimeToFileTime(header.dosDate, header.dosTime, os::TimeZoneBiasMinutes());
        if (!(stamped & kTimestampModification))
            times.modification = dosTime;
        if (!(stamped & kTimestampAccess))
            times.access = dosTime;
        if (!(stamped & kTimestampCreation))
            times.creation = dosTime;
    }

    info->index = int32_t(reader.current);
    std::memcpy(info->name, reader.name, sizeof info->name);
    info->attributes = AttributesOfExternal(header.externalAttributes);
    info->accessTime = times.access;
    info->creationTime = times.creation;
    info->modificationTime = times.modification;
    info->compressedSize = header.compressedSize;
    info->uncompressedSize = header.uncompressedSize;
    info->method = header.method;
    info->crc32 = header.crc32;
    info->executable = (header.externalAttributes & kExternalOwnerExecute) != 0;
    return kArchiveOk;
}

// ---- Entry data --------------------------------------------------------------------------

// Begins the current entry's data in `stream`.
ArchiveResult OpenEntryData(ArchiveReader& reader, EntryStream& stream) {
    if (!reader.valid)
        return kStatusNoEntry;
    uint64_t extraAt = 0;
    uint32_t extraLength = 0;
    if (CheckLocalHeader(reader, &extraAt, &extraLength) != kArchiveOk)
        return kStatusBadArchive;
    return stream.Open(reader.header, extraAt + extraLength);
}

// Produces up to `count` bytes of the entry open in `stream` into `out`, their number in
// *made (0 at the end), and tells the observer of them; a cancel before the block stops it.
// The stream keeps its own place, so the handle's cursor and window may serve other reads
// between two calls.
ArchiveResult ReadEntryData(ArchiveReader& reader, EntryStream& stream, uint8_t* out,
                            uint32_t count, uint32_t* made) {
    *made = 0;
    if (CheckCancelled(reader.settings, *reader.outcome))
        return kStatusCancelled;
    const ArchiveResult status = stream.Read(reader.archive, reader.data, out, count, made);
    if (status == kArchiveOk && *made > 0)
        if (ProgressObserver* observer = reader.settings.observer)
            observer->DataProcessed(*made);
    return status;
}

// The inflater and output buffer one whole-entry copy works with: the handle's own, or, while
// those serve a copy that is under way (a read from inside a sink), a pair of its own.
struct DataCopy {
    EntryStream* stream = nullptr;
    uint8_t* output = nullptr;
    std::unique_ptr<EntryStream> ownStream;
    std::unique_ptr<uint8_t[]> ownOutput;

    // False when the memory for a pair of its own cannot be had.
    bool Take(ArchiveReader& reader) {
        if (!reader.stream.IsOpen()) {
            stream = &reader.stream;
            output = reader.output.get();
            return true;
        }
        ownStream.reset(new (std::nothrow) EntryStream);
        ownOutput.reset(new (std::nothrow) uint8_t[kOutputSize]);
        stream = ownStream.get();
        output = ownOutput.get();
        return stream && output;
    }
};

// Hands the open entry's data to the sink block by block, or with no sink only reads it
// through; the first failing status, or 0: kStatusWriteFailed when the sink refuses a block.
ArchiveResult CopyEntryData(ArchiveReader& reader, DataCopy& copy, const EntrySink* sink) {
    for (;;) {
        uint32_t made = 0;
        const ArchiveResult status =
            ReadEntryData(reader, *copy.stream, copy.output, kOutputSize, &made);
        if (status != kArchiveOk || made == 0)
            return status;
        if (sink && !sink->accept(sink->context, copy.output, made))
            return kStatusWriteFailed;
    }
}

// The sink that writes an entry's data to a file.
bool WriteToFile(void* file, const uint8_t* data, uint32_t size) {
    uint32_t written = 0;
    return os::WriteFile(static_cast<os::File*>(file), data, size, &written) && written == size;
}

// Records why an entry's data did not arrive: the decompressor had no memory, a read or a
// write failed (`error`, with the output file's path when it was the write), or the data is
// damaged. A cancel was recorded when it was seen.
void RecordDataFailure(ArchiveReader& reader, ArchiveResult status, os::SystemError error,
                       const char* path, const char* name) {
    switch (status) {
    case kStatusCancelled: // recorded when the flag was seen
        break;
    case kStatusNoMemory:
        RecordFailure(*reader.outcome, PARCELKIT_REASON_OUT_OF_MEMORY, nullptr, name);
        break;
    case kStatusWriteFailed:
        RecordFailure(*reader.outcome, PARCELKIT_REASON_SYSTEM, path, name, error);
        break;
    case kStatusReadFailed:
        RecordFailure(*reader.outcome, PARCELKIT_REASON_SYSTEM, nullptr, name, error);
        break;
    default:
        RecordFailure(*reader.outcome, PARCELKIT_REASON_DAMAGED, nullptr, name);
        break;
    }
}

// Moves the cursor of a reading handle to the entry `index` (0 to count - 1).
ArchiveResult MoveToEntry(ArchiveReader* handle, int32_t index) {
    if (!handle)
        return kArchiveBadArgument;
    ArchiveReader& reader = *handle;
    if (index < 0 || index >= int32_t(reader.entryCount))
        return kArchiveBadArgument;
    if (!MoveTo(reader, uint32_t(index)))
        return kArchiveHeaderMismatch;
    return kArchiveOk;
}

// Moves to the entry whose data is about to be read and describes it; 0x400 when the
// operation has been cancelled before it.
ArchiveResult PrepareEntry(ArchiveReader* handle, int32_t index, EntryInfo* info) {
    if (const ArchiveResult result = MoveToEntry(handle, index))
        return result;
    if (const ArchiveResult result = GetEntry(handle, index, info))
        return result;
    if (CheckCancelled(handle->settings, *handle->outcome))
        return kArchiveIoFailed;
    if (ProgressObserver* observer = handle->settings.observer)
        observer->EntryStarted(info->name);
    return kArchiveOk;
}

} // namespace

// ---- Operations --------------------------------------------------------------------------

namespace {

ArchiveReader* NoMemory(Operation& operation) {
    operation.failure.Keep(MakeFinding(PARCELKIT_REASON_OUT_OF_MEMORY, ArchiveIssue::OutOfMemory));
    return nullptr;
}

// Finds the archive in the reader's `size` bytes and readies the reader: null when they hold
// no readable archive of its signatures, or when no memory can be had (a null `reader` too),
// which it records.
ArchiveReader* Ready(std::unique_ptr<ArchiveReader> reader, uint64_t size, Operation& operation) {
    if (!reader)
        return NoMemory(operation);
    ArchiveEnd end;
    if (ReadArchiveEnd(reader->archive, size, reader->signatures, &end) != EndStatus::Found)
        return nullptr;
    reader->leading = end.leading;
    reader->entryCount = end.entryCount;
    reader->centralOffset = end.directoryOffset;
    reader->centralSize = end.directorySize;
    reader->output.reset(new (std::nothrow) uint8_t[kOutputSize]);
    reader->positions.reset(new (std::nothrow) uint64_t[std::max<uint32_t>(end.entryCount, 1)]);
    if (!reader->output || !reader->positions || !reader->central.Allocate(kCentralWindowSize) ||
        !reader->data.Allocate(kDataWindowSize))
        return NoMemory(operation);
    MoveToFirst(*reader);
    return reader.release();
}

} // namespace

ArchiveReader* OpenArchive(const char* path, Operation& operation) {
    os::FileHandle opened =
        os::OpenOwnedFile(path, os::kRead, os::kShareRead, os::kOpenExisting, os::kAttrNormal);
    if (!opened) {
        RecordFailure(operation, PARCELKIT_REASON_SYSTEM, path, nullptr, os::LastError());
        return nullptr;
    }
    os::File* const file = opened.get();
    uint64_t size = 0;
    if (!os::IsDiskFile(file) || !os::GetFileSize(file, &size))
        return nullptr;
    std::unique_ptr<ByteSource> source(new (std::nothrow) FileSource(std::move(opened)));
    std::unique_ptr<ArchiveReader> reader(
        source ? new (std::nothrow) ArchiveReader(ArchiveFile(std::move(source)), operation)
               : nullptr);
    return Ready(std::move(reader), size, operation);
}

ArchiveReader* OpenArchiveFrom(ByteSource& source, uint64_t size, Operation& operation) {
    std::unique_ptr<ArchiveReader> reader(new (std::nothrow)
                                              ArchiveReader(ArchiveFile(source), operation));
    return Ready(std::move(reader), size, operation);
}

ArchiveResult GetEntry(ArchiveReader* handle, int32_t index, EntryInfo* info) {
    if (!handle)
        return kArchiveBadArgument;
    ArchiveReader& reader = *handle;
    if (index < -1 || index >= int32_t(reader.entryCount))
        return kArchiveBadArgument;
    if (index == reader.cachedIndex && index != -1) {
        *info = reader.cached;
        return kArchiveOk;
    }
    if (index == -1) {
        *info = EntryInfo{};
        info->index = int32_t(reader.entryCount);
        return kArchiveOk;
    }
    if (!MoveTo(reader, uint32_t(index)))
        return kArchiveHeaderMismatch;
    if (const ArchiveResult result = DescribeCurrent(reader, info))
        return result;
    reader.cached = *info;
    reader.cachedIndex = index;
    return kArchiveOk;
}

namespace {

ArchiveResult Refuse(Failure* check, parcelkit_reason reason, const char* entry,
                     uint32_t value = 0) {
    *check = MakeFailure(reason, nullptr, entry, 0, value);
    return kArchiveHeaderMismatch;
}

} // namespace

ArchiveResult CheckDirectory(ArchiveReader* handle, Failure* check) {
    *check = Failure{};
    if (!handle)
        return kArchiveBadArgument;
    ArchiveReader& reader = *handle;
    uint64_t end = reader.centralOffset;
    if (reader.entryCount > 0) {
        if (!MoveTo(reader, reader.entryCount - 1))
            return Refuse(check, PARCELKIT_REASON_DAMAGED, nullptr);
        end = reader.position + CentralRecordSize(reader.header);
    }
    if (end == uint64_t(reader.centralOffset) + reader.centralSize)
        return kArchiveOk;
    // A count of 65,535 without ZIP64 records is a count like any other: the directory
    // decides what the archive holds.
    const bool extended = reader.centralOffset == kZip64Marker;
    return Refuse(check, extended ? PARCELKIT_REASON_ZIP64 : PARCELKIT_REASON_DAMAGED, nullptr);
}

ArchiveResult CheckEntry(ArchiveReader* handle, int32_t index, EntryInfo* info, Failure* check) {
    *check = Failure{};
    if (const ArchiveResult result = MoveToEntry(handle, index))
        return result == kArchiveHeaderMismatch ? Refuse(check, PARCELKIT_REASON_DAMAGED, nullptr)
                                                : result;
    ArchiveReader& reader = *handle;
    const CentralHeader header = reader.header;
    const std::string name = reader.name;
    if (DefersToZip64(header))
        return Refuse(check, PARCELKIT_REASON_ZIP64, name.c_str());
    if (!IsReadableMethod(header.method))
        return Refuse(check, PARCELKIT_REASON_UNSUPPORTED_METHOD, name.c_str(), header.method);
    if (header.flags & kFlagEncrypted)
        return Refuse(check, PARCELKIT_REASON_ENCRYPTED, name.c_str());
    if (StoredSizesDiffer(header))
        return Refuse(check, PARCELKIT_REASON_DAMAGED, name.c_str());
    if (const ArchiveResult result = GetEntry(handle, index, info)) {
        Refuse(check, PARCELKIT_REASON_DAMAGED, name.c_str());
        return result;
    }
    // The data lies between its local header and the central directory.
    uint64_t extraAt = 0;
    uint32_t extraLength = 0;
    if (CheckLocalHeader(reader, &extraAt, &extraLength) != kArchiveOk ||
        !DataEndsBefore(extraAt + extraLength, header, reader.leading + reader.centralOffset))
        return Refuse(check, PARCELKIT_REASON_DAMAGED, name.c_str());
    return kArchiveOk;
}

ArchiveResult GetEntryName(ArchiveReader* handle, int32_t index, char (&name)[kMaxPath]) {
    if (const ArchiveResult result = MoveToEntry(handle, index))
        return result;
    std::memcpy(name, handle->name, sizeof name);
    return kArchiveOk;
}

namespace {

// Opens the current entry's data, copies all of it to the sink and closes it again: the first
// status that is not kArchiveOk, with the system's code after the copy in *error.
ArchiveResult CopyWholeEntry(ArchiveReader& reader, const EntrySink* sink, os::SystemError* error) {
    DataCopy copy;
    if (!copy.Take(reader))
        return kStatusNoMemory;
    ArchiveResult status = OpenEntryData(reader, *copy.stream);
    if (status == kArchiveOk)
        status = CopyEntryData(reader, copy, sink);
    *error = os::LastError();
    const ArchiveResult closed = copy.stream->Close();
    return status == kArchiveOk ? closed : status;
}

} // namespace

ArchiveResult ExtractEntry(ArchiveReader* handle, int32_t index, const char* path) {
    EntryInfo info;
    if (const ArchiveResult result = PrepareEntry(handle, index, &info))
        return result;
    if (info.attributes & os::kAttrDirectory)
        return kArchiveOk;

    ArchiveReader& reader = *handle;
    const uint32_t flags = info.attributes | (info.executable ? os::kFlagOwnerExecute : 0);
    // Every caller writes into a staging folder of its own, where the file is new and nobody
    // else looks: it is created, never replaced, and not held while written.
    os::FileHandle file =
        os::OpenOwnedFile(path, os::kWrite, os::kShareRead, os::kCreateNew, flags);
    if (!file)
        return kArchiveOpenFailed;
    const EntrySink sink{&WriteToFile, file.get()};
    os::SystemError error{};
    const ArchiveResult status = CopyWholeEntry(reader, &sink, &error);
    if (status == kArchiveOk && os::IsDiskFile(file.get()))
        os::SetFileTimes(file.get(), info.creationTime, info.accessTime, info.modificationTime);
    file.reset();
    if (status != kArchiveOk) {
        // The file did not get the entry's whole, sound data (damaged data, no memory for the
        // inflater, or a read or a write that failed, on a full disk for one): it does not
        // stay.
        RecordDataFailure(reader, status, error, path, info.name);
        os::SetFileAttributes(path, os::kAttrNormal);
        os::DeleteFile(path);
    }
    return status == kArchiveOk ? kArchiveOk : kArchiveIoFailed;
}

ArchiveResult TestEntry(ArchiveReader* handle, int32_t index) {
    return StreamEntry(handle, index, nullptr);
}

ArchiveResult StreamEntry(ArchiveReader* handle, int32_t index, const EntrySink* sink) {
    EntryInfo info;
    if (const ArchiveResult result = PrepareEntry(handle, index, &info))
        return result;
    if (info.attributes & os::kAttrDirectory)
        return kArchiveOk;
    ArchiveReader& reader = *handle;
    os::SystemError error{};
    ArchiveResult status = CopyWholeEntry(reader, sink, &error);
    if (status == kStatusWriteFailed) {
        // Only the caller's sink fails a write here: it asked to stop.
        RecordFailure(*reader.outcome, PARCELKIT_REASON_CANCELLED, nullptr, info.name);
        status = kStatusCancelled;
    }
    if (status != kArchiveOk)
        RecordDataFailure(reader, status, error, nullptr, info.name);
    return status == kArchiveOk ? kArchiveOk : kArchiveIoFailed;
}

// ---- Entry data read piece by piece ------------------------------------------------------

struct EntryPull {
    explicit EntryPull(ArchiveReader& reader) : reader(reader) {}

    ArchiveReader& reader;
    EntryStream stream;
    char name[kMaxPath] = {};
    bool ended = false;                // all data produced and checked; a folder entry has none
    ArchiveResult failed = kArchiveOk; // the failure that ended it, given again
    Failure failure;                   // and its record, recorded again with it
};

ArchiveResult OpenEntryPull(ArchiveReader* handle, int32_t index, EntryPull** pull) {
    *pull = nullptr;
    EntryInfo info;
    if (const ArchiveResult result = PrepareEntry(handle, index, &info))
        return result;
    std::unique_ptr<EntryPull> opened(new (std::nothrow) EntryPull(*handle));
    if (!opened) {
        RecordFailure(*handle->outcome, PARCELKIT_REASON_OUT_OF_MEMORY, nullptr, info.name);
        return kArchiveIoFailed;
    }
    std::memcpy(opened->name, info.name, sizeof opened->name);
    opened->ended = (info.attributes & os::kAttrDirectory) != 0;
    if (!opened->ended) {
        if (const ArchiveResult status = OpenEntryData(*handle, opened->stream)) {
            RecordDataFailure(*handle, status, os::LastError(), nullptr, info.name);
            return kArchiveIoFailed;
        }
    }
    *pull = opened.release();
    return kArchiveOk;
}

ArchiveResult ReadEntryPull(EntryPull* pull, uint8_t* out, uint32_t count, uint32_t* produced) {
    *produced = 0;
    ArchiveReader& reader = pull->reader;
    if (pull->failed) {
        reader.outcome->failure.Keep(pull->failure);
        return pull->failed;
    }
    if (pull->ended || count == 0)
        return kArchiveOk;
    ArchiveResult status = ReadEntryData(reader, pull->stream, out, count, produced);
    const os::SystemError error = os::LastError();
    if (status == kArchiveOk && *produced == 0) {
        status = pull->stream.Close();
        pull->ended = status == kArchiveOk;
    }
    if (status == kArchiveOk)
        return kArchiveOk;
    *produced = 0;
    RecordDataFailure(reader, status, error, nullptr, pull->name);
    pull->failure = reader.outcome->failure;
    pull->failed = kArchiveIoFailed;
    return pull->failed;
}

void CloseEntryPull(EntryPull* pull) {
    delete pull;
}

Outcome& ReportTo(ArchiveReader* handle, Outcome& outcome) {
    return *std::exchange(handle->outcome, &outcome);
}

ArchiveResult CloseReader(ArchiveReader* handle) {
    if (!handle)
        return kArchiveBadArgument;
    delete handle;
    return kArchiveOk;
}

// ---- Attributes and times ----------------------------------------------------------------

uint32_t AttributesOfExternal(uint32_t external) {
    uint32_t attributes = os::kAttrNormal;
    if (external & (kExternalUnixDirectory | kExternalDosDirectory))
        attributes |= os::kAttrDirectory;
    if (external & kExternalArchive)
        attributes |= os::kAttrArchive;
    if (external & kExternalHidden)
        attributes |= os::kAttrHidden;
    if (external & kExternalSystem)
        attributes |= os::kAttrSystem;
    if (!(external & kExternalOwnerWrite) || (external & kExternalReadOnly))
        attributes |= os::kAttrReadOnly;
    return attributes;
}

} // namespace parcelkit

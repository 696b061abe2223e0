#include "reader.h"

#include "dostime.h"
#include "operation.h"
#include "os/os.h"
#include "read_window.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <zlib.h>

namespace parcelkit {

namespace {

// The end record lies within this many bytes of the end of the file: itself and the longest
// comment its 16-bit length can announce. They are searched backwards in windows that
// overlap by the length of a signature.
constexpr uint32_t kEndSearchRange = kEndRecordSize + 0xFFFF;
constexpr uint32_t kEndSearchStep = 1024;
constexpr uint32_t kSignatureLength = 4;

// The central directory is read through its own window, so that reading an entry's data
// never pushes the next central header out. The data window holds any local header with its
// extra field and feeds the inflater; the output buffer collects what goes to the file.
constexpr uint32_t kCentralWindowSize = 64 * 1024;
constexpr uint32_t kDataWindowSize = 256 * 1024;
constexpr uint32_t kOutputSize = 256 * 1024;

// The data of the entry being extracted.
struct EntryData {
    bool open = false;
    uint16_t method = 0;
    uint64_t next = 0;        // position of the next input byte in the archive
    uint32_t inputLeft = 0;   // compressed bytes still to read
    uint32_t outputLeft = 0;  // bytes still to produce
    uint32_t crc = 0;         // CRC-32 of the bytes produced so far
    uint32_t expectedCrc = 0; //
    bool ended = false;       // all of the data was produced and its end found in place
};

} // namespace

struct ArchiveReader {
    ArchiveReader(os::FileHandle file, Operation& operation)
        : archive(std::move(file)), operation(operation), signatures(operation.signatures) {}

    ArchiveFile archive;
    Operation& operation;
    const SignatureSet signatures; // those of the operation when the archive was opened
    uint64_t leading = 0;          // bytes before the archive proper
    uint32_t entryCount = 0;
    uint32_t centralOffset = 0;
    uint32_t centralSize = 0;

    // The central-directory cursor and the fields of the current central header.
    uint32_t current = 0;
    uint64_t position = 0; // of the current central header, in archive offsets
    bool valid = false;
    CentralHeader header{};
    char name[kMaxPath] = {};

    ReadWindow central;
    ReadWindow data;
    EntryData entry;
    z_stream stream{};
    bool streamReady = false;
    std::unique_ptr<uint8_t[]> output;

    EntryInfo cached{};
    int32_t cachedIndex = -1;

    ~ArchiveReader() {
        if (streamReady)
            inflateEnd(&stream);
    }
};

namespace {

// The position of the last end record signature within the searched range at the end of the
// file.
bool FindEndRecord(const SignatureSet& signatures, ArchiveFile& archive, uint64_t size,
                   uint64_t* found) {
    const uint32_t range = uint32_t(std::min<uint64_t>(kEndSearchRange, size));
    if (range <= kSignatureLength)
        return false;
    uint8_t window[kEndSearchStep + kSignatureLength];
    uint32_t back = kSignatureLength;
    while (back < range) {
        back = std::min(back + kEndSearchStep, range);
        const uint64_t start = size - back;
        const uint32_t length = std::min<uint32_t>(sizeof window, back);
        uint32_t done = 0;
        if (!archive.ReadAt(start, window, length, &done) || done < length)
            return false;
        for (uint32_t at = length - kSignatureLength + 1; at-- > 0;) {
            if (MatchesSignature(signatures, kSlotEndRecord, window + at)) {
                *found = start + at;
                return true;
            }
        }
    }
    return false;
}

// Reads the central header at `position` into the cursor's fields. A name of kMaxPath bytes
// or more has no room in the name buffer and makes the header bad.
ArchiveResult ReadCentralHeader(ArchiveReader& reader, uint64_t position) {
    const uint64_t at = reader.leading + position;
    const uint8_t* bytes = reader.central.Fetch(reader.archive, at, kCentralHeaderSize);
    if (!bytes)
        return kStatusReadFailed;
    CentralHeader header;
    DecodeCentralHeader(bytes, &header);
    if (!MatchesSignature(reader.signatures, kSlotCentralHeader, header.signature) ||
        header.nameLength >= kMaxPath)
        return kStatusBadArchive;
    const uint8_t* name =
        reader.central.Fetch(reader.archive, at + kCentralHeaderSize, header.nameLength);
    if (!name)
        return kStatusReadFailed;
    reader.header = header;
    std::memcpy(reader.name, name, header.nameLength);
    reader.name[header.nameLength] = '\0';
    return kArchiveOk;
}

void MoveToFirst(ArchiveReader& reader) {
    reader.current = 0;
    reader.position = reader.centralOffset;
    reader.valid =
        reader.entryCount > 0 && ReadCentralHeader(reader, reader.position) == kArchiveOk;
}

// Moves the cursor to entry `index` (below the entry count). False when a central header on
// the way, or the entry's own, cannot be read: the cursor cannot pass it.
bool MoveTo(ArchiveReader& reader, uint32_t index) {
    if (index < reader.current)
        MoveToFirst(reader);
    while (reader.valid && reader.current < index) {
        const CentralHeader& header = reader.header;
        reader.position += uint64_t(kCentralHeaderSize) + header.nameLength + header.extraLength +
                           header.commentLength;
        reader.current += 1;
        reader.valid = ReadCentralHeader(reader, reader.position) == kArchiveOk;
    }
    return reader.valid;
}

// Checks the current entry's local header against its central header and gives the position
// and length of its local extra field; the entry data follows the extra field.
ArchiveResult CheckLocalHeader(ArchiveReader& reader, uint64_t* extraAt, uint32_t* extraLength) {
    const CentralHeader& central = reader.header;
    const uint64_t at = reader.leading + central.localHeaderOffset;
    const uint8_t* bytes = reader.data.Fetch(reader.archive, at, kLocalHeaderSize);
    if (!bytes)
        return kStatusReadFailed;
    LocalHeader local;
    DecodeLocalHeader(bytes, &local);
    if (!MatchesSignature(reader.signatures, kSlotLocalHeader, local.signature))
        return kStatusBadArchive;
    if (local.method != central.method ||
        (local.method != kMethodStored && local.method != kMethodDeflated))
        return kStatusBadArchive;
    // Sizes and CRC may follow the data instead (they are taken from the central header).
    if (!(local.flags & kFlagDataDescriptor) &&
        (local.crc32 != central.crc32 || local.compressedSize != central.compressedSize ||
         local.uncompressedSize != central.uncompressedSize))
        return kStatusBadArchive;
    if (local.nameLength != central.nameLength)
        return kStatusBadArchive;
    *extraAt = at + kLocalHeaderSize + local.nameLength;
    *extraLength = local.extraLength;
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
        FileTimeParts parts{};
        ConvertDosDateTimeToFileTime(header.dosDate, header.dosTime, &parts);
        const uint64_t dosTime = FileTimeValue(parts);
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
    return kArchiveOk;
}

// ---- Entry data --------------------------------------------------------------------------

ArchiveResult OpenEntryData(ArchiveReader& reader) {
    reader.entry.open = false;
    if (!reader.valid)
        return kStatusNoEntry;
    uint64_t extraAt = 0;
    uint32_t extraLength = 0;
    if (CheckLocalHeader(reader, &extraAt, &extraLength) != kArchiveOk)
        return kStatusBadArchive;
    const CentralHeader& header = reader.header;
    // Stored data is the file itself: sizes that differ describe no such entry.
    if (header.method == kMethodStored && header.compressedSize != header.uncompressedSize)
        return kStatusBadArchive;
    if (header.method == kMethodDeflated) {
        // One raw inflater serves every entry of the archive. Setting it up fails only for
        // want of memory.
        if (!reader.streamReady) {
            reader.stream = z_stream{};
            if (inflateInit2(&reader.stream, -MAX_WBITS) != Z_OK)
                return kStatusNoMemory;
            reader.streamReady = true;
        } else if (inflateReset(&reader.stream) != Z_OK) {
            return kStatusNoMemory;
        }
    }
    EntryData& entry = reader.entry;
    entry.method = header.method;
    entry.next = extraAt + extraLength;
    entry.inputLeft = header.compressedSize;
    entry.outputLeft = header.uncompressedSize;
    entry.crc = 0;
    entry.expectedCrc = header.crc32;
    entry.ended = false;
    entry.open = true;
    return kArchiveOk;
}

// Produces up to `count` bytes of the open entry's data into `out`, their number in
// *produced (0 at the end); a negative status when it fails. The data is damaged unless it
// yields exactly the entry's size: a deflate stream must end right at the last byte of its
// compressed size, having produced the uncompressed size, and stored data must be there to
// its last byte.
ArchiveResult ReadEntryData(ArchiveReader& reader, uint8_t* out, uint32_t count,
                            uint32_t* produced) {
    EntryData& entry = reader.entry;
    if (!entry.open)
        return kStatusNoEntry;
    *produced = 0;
    const bool deflated = entry.method == kMethodDeflated;
    while (*produced < count && !entry.ended) {
        if (!deflated && entry.outputLeft == 0) {
            entry.ended = true;
            break;
        }
        // A deflate stream gets room for one byte more than the size, so that a stream
        // that would produce more shows it; it also needs that room to reach its end.
        const uint32_t limit =
            deflated && entry.outputLeft < UINT32_MAX ? entry.outputLeft + 1 : entry.outputLeft;
        const uint32_t room = std::min(count - *produced, limit);
        uint32_t available = 0;
        const uint8_t* in = nullptr;
        if (entry.inputLeft > 0) {
            in = reader.data.FetchSome(reader.archive, entry.next, entry.inputLeft, &available);
            if (!in) // a failed read, or data that the file is too short to hold
                return reader.data.ReadFailed() ? kStatusReadFailed : kStatusBadArchive;
        }
        uint32_t consumed = 0;
        uint32_t made = 0;
        if (!deflated) {
            if (available == 0)
                return kStatusBadArchive;
            made = consumed = std::min(room, available);
            std::memcpy(out + *produced, in, made);
        } else {
            z_stream& stream = reader.stream;
            stream.next_in = const_cast<Bytef*>(in);
            stream.avail_in = available;
            stream.next_out = out + *produced;
            stream.avail_out = room;
            // Z_BUF_ERROR: no progress, the input ran out before the stream's end.
            const int status = inflate(&stream, Z_SYNC_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END)
                return kStatusBadArchive;
            consumed = available - stream.avail_in;
            made = room - stream.avail_out;
            if (made > entry.outputLeft)
                return kStatusBadArchive;
            if (status == Z_STREAM_END) {
                if (made != entry.outputLeft || consumed != entry.inputLeft)
                    return kStatusBadArchive;
                entry.ended = true;
            }
        }
        entry.next += consumed;
        entry.inputLeft -= consumed;
        entry.crc = uint32_t(crc32(entry.crc, out + *produced, made));
        entry.outputLeft -= made;
        *produced += made;
    }
    return kArchiveOk;
}

// Ends the open entry data: -105 when all of it was produced and its CRC-32 differs.
ArchiveResult CloseEntryData(ArchiveReader& reader) {
    EntryData& entry = reader.entry;
    const bool mismatch = entry.open && entry.outputLeft == 0 && entry.crc != entry.expectedCrc;
    entry.open = false;
    return mismatch ? kStatusCrcMismatch : kArchiveOk;
}

// Hands the open entry's data to the sink block by block, or with no sink only reads it
// through; the first failing status, or 0: kStatusWriteFailed when the sink refuses a block.
ArchiveResult CopyEntryData(ArchiveReader& reader, const EntrySink* sink) {
    for (;;) {
        if (CheckCancelled(reader.operation))
            return kStatusCancelled;
        uint32_t made = 0;
        const ArchiveResult status = ReadEntryData(reader, reader.output.get(), kOutputSize, &made);
        if (status != kArchiveOk || made == 0)
            return status;
        if (ProgressObserver* observer = reader.operation.observer)
            observer->DataProcessed(made);
        if (sink && !sink->accept(sink->context, reader.output.get(), made))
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
        RecordFailure(reader.operation, FailureReason::OutOfMemory, nullptr, name);
        break;
    case kStatusWriteFailed:
        RecordFailure(reader.operation, FailureReason::System, path, name, error);
        break;
    case kStatusReadFailed:
        RecordFailure(reader.operation, FailureReason::System, nullptr, name, error);
        break;
    default:
        RecordFailure(reader.operation, FailureReason::Damaged, nullptr, name);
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
    if (CheckCancelled(handle->operation))
        return kArchiveIoFailed;
    if (ProgressObserver* observer = handle->operation.observer)
        observer->EntryStarted(info->name);
    return kArchiveOk;
}

} // namespace

// ---- Operations --------------------------------------------------------------------------

ArchiveReader* OpenArchive(const char* path, Operation& operation) {
    os::FileHandle opened =
        os::OpenOwnedFile(path, os::kRead, os::kShareRead, os::kOpenExisting, os::kAttrNormal);
    if (!opened) {
        RecordFailure(operation, FailureReason::System, path, nullptr, os::LastError());
        return nullptr;
    }
    os::File* const file = opened.get();
    std::unique_ptr<ArchiveReader> reader(new (std::nothrow)
                                              ArchiveReader(std::move(opened), operation));
    if (!reader)
        return nullptr;
    uint64_t size = 0;
    uint64_t endAt = 0;
    if (!os::IsDiskFile(file) || !os::GetFileSize(file, &size) ||
        !FindEndRecord(reader->signatures, reader->archive, size, &endAt))
        return nullptr;
    uint8_t bytes[kEndRecordSize];
    uint32_t done = 0;
    if (!reader->archive.ReadAt(endAt, bytes, kEndRecordSize, &done) || done < kEndRecordSize)
        return nullptr;
    EndRecord end;
    DecodeEndRecord(bytes, &end);
    if (end.entriesOnDisk != end.entriesTotal || end.diskNumber != 0 ||
        end.centralDirectoryDisk != 0)
        return nullptr;
    const uint64_t centralEnd = uint64_t(end.centralDirectoryOffset) + end.centralDirectorySize;
    if (endAt < centralEnd)
        return nullptr;
    reader->leading = endAt - centralEnd;
    reader->entryCount = end.entriesOnDisk;
    reader->centralOffset = end.centralDirectoryOffset;
    reader->centralSize = end.centralDirectorySize;
    reader->output.reset(new (std::nothrow) uint8_t[kOutputSize]);
    if (!reader->output || !reader->central.Allocate(kCentralWindowSize) ||
        !reader->data.Allocate(kDataWindowSize))
        return nullptr;
    MoveToFirst(*reader);
    return reader.release();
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

// The value that 64-bit extensions put into a 32-bit field whose real value they carry.
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr uint32_t kZip64Count = 0xFFFF;

ArchiveResult Refuse(EntryCheck* check, FailureReason reason, uint32_t value = 0) {
    check->reason = reason;
    check->value = value;
    return kArchiveHeaderMismatch;
}

} // namespace

ArchiveResult CheckDirectory(ArchiveReader* handle, EntryCheck* check) {
    *check = EntryCheck{};
    if (!handle)
        return kArchiveBadArgument;
    ArchiveReader& reader = *handle;
    uint64_t end = reader.centralOffset;
    if (reader.entryCount > 0) {
        if (!MoveTo(reader, reader.entryCount - 1))
            return Refuse(check, FailureReason::Damaged);
        const CentralHeader& last = reader.header;
        end = reader.position + kCentralHeaderSize + last.nameLength + last.extraLength +
              last.commentLength;
    }
    if (end == uint64_t(reader.centralOffset) + reader.centralSize)
        return kArchiveOk;
    const bool extended = reader.entryCount == kZip64Count || reader.centralOffset == kZip64Marker;
    return Refuse(check, extended ? FailureReason::Zip64 : FailureReason::Damaged);
}

ArchiveResult CheckEntry(ArchiveReader* handle, int32_t index, EntryInfo* info, EntryCheck* check) {
    *check = EntryCheck{};
    if (const ArchiveResult result = MoveToEntry(handle, index))
        return result == kArchiveHeaderMismatch ? Refuse(check, FailureReason::Damaged) : result;
    ArchiveReader& reader = *handle;
    const CentralHeader header = reader.header;
    if (header.compressedSize == kZip64Marker || header.uncompressedSize == kZip64Marker ||
        header.localHeaderOffset == kZip64Marker)
        return Refuse(check, FailureReason::Zip64);
    if (header.method != kMethodStored && header.method != kMethodDeflated)
        return Refuse(check, FailureReason::UnsupportedMethod, header.method);
    if (header.flags & kFlagEncrypted)
        return Refuse(check, FailureReason::Encrypted);
    if (header.method == kMethodStored && header.compressedSize != header.uncompressedSize)
        return Refuse(check, FailureReason::Damaged);
    if (const ArchiveResult result = GetEntry(handle, index, info)) {
        check->reason = FailureReason::Damaged;
        return result;
    }
    // The data lies between its local header and the central directory.
    uint64_t extraAt = 0;
    uint32_t extraLength = 0;
    if (CheckLocalHeader(reader, &extraAt, &extraLength) != kArchiveOk ||
        extraAt + extraLength + header.compressedSize > reader.leading + reader.centralOffset)
        return Refuse(check, FailureReason::Damaged);
    return kArchiveOk;
}

ArchiveResult GetEntryName(ArchiveReader* handle, int32_t index, char (&name)[kMaxPath]) {
    if (const ArchiveResult result = MoveToEntry(handle, index))
        return result;
    std::memcpy(name, handle->name, sizeof name);
    return kArchiveOk;
}

ArchiveResult ExtractEntry(ArchiveReader* handle, int32_t index, const char* path) {
    EntryInfo info;
    if (const ArchiveResult result = PrepareEntry(handle, index, &info))
        return result;
    if (info.attributes & os::kAttrDirectory)
        return kArchiveOk;

    ArchiveReader& reader = *handle;
    os::FileHandle file =
        os::OpenOwnedFile(path, os::kWrite, os::kShareNone, os::kCreateAlways, info.attributes);
    if (!file)
        return kArchiveOpenFailed;
    const EntrySink sink{&WriteToFile, file.get()};
    ArchiveResult status = OpenEntryData(reader);
    if (status == kArchiveOk)
        status = CopyEntryData(reader, &sink);
    const os::SystemError error = os::LastError();
    if (status == kArchiveOk && os::IsDiskFile(file.get()))
        os::SetFileTimes(file.get(), info.creationTime, info.accessTime, info.modificationTime);
    file.reset();
    const ArchiveResult closed = CloseEntryData(reader);
    if (status == kArchiveOk)
        status = closed;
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
    ArchiveResult status = OpenEntryData(reader);
    if (status == kArchiveOk)
        status = CopyEntryData(reader, sink);
    const os::SystemError error = os::LastError();
    const ArchiveResult closed = CloseEntryData(reader);
    if (status == kArchiveOk)
        status = closed;
    if (status == kStatusWriteFailed) {
        // Only the caller's sink fails a write here: it asked to stop.
        RecordFailure(reader.operation, FailureReason::Cancelled, nullptr, info.name);
        status = kStatusCancelled;
    }
    if (status != kArchiveOk)
        RecordDataFailure(reader, status, error, nullptr, info.name);
    return status == kArchiveOk ? kArchiveOk : kArchiveIoFailed;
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

bool StampToFileTime(int32_t stamp, uint64_t* fileTime) {
    return stamp >= 0 && CalendarToFileTime(EpochSecondsToCalendar(stamp), fileTime);
}

uint8_t ApplyTimestampBlock(const uint8_t* extra, uint32_t length, EntryTimes* times) {
    constexpr uint32_t kBlockHeader = 4;
    if (length <= kBlockHeader)
        return 0;
    uint32_t offset = 0;
    while (GetU16(extra + offset) != kTimestampBlockId) {
        offset += kBlockHeader + GetU16(extra + offset + 2);
        if (offset + kBlockHeader >= length)
            return 0;
    }
    // The block's data, cut at the end of the field.
    const uint32_t end = std::min(length, offset + kBlockHeader + GetU16(extra + offset + 2));
    uint32_t at = offset + kBlockHeader;
    if (at >= end)
        return 0;
    const uint8_t flags = extra[at++];
    const struct {
        uint8_t flag;
        uint64_t* time;
    } stamps[] = {{kTimestampModification, &times->modification},
                  {kTimestampAccess, &times->access},
                  {kTimestampCreation, &times->creation}};
    uint8_t applied = 0;
    for (const auto& stamp : stamps) {
        if (!(flags & stamp.flag))
            continue;
        if (at + 4 > end)
            break;
        if (StampToFileTime(int32_t(GetU32(extra + at)), stamp.time))
            applied |= stamp.flag;
        at += 4;
    }
    return applied;
}

} // namespace parcelkit

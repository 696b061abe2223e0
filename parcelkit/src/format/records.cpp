/*
 * Reads and writes the archive's structure. ReadArchiveEnd finds the end record near the end of
 * the file, folds in a ZIP64 end record when a locator points to one, and works out the leading
 * bytes that shift every stored offset. Central and local records are then read through a
 * ReadWindow, and the two headers are checked against each other. EntryStream turns an entry's
 * stored or raw-deflated data into bytes, reusing one inflater and keeping a running CRC that
 * Close compares; Read refuses to run before a successful Open. WriteCentralDirectory emits the
 * directory, an optional ZIP64 end record and locator, and the end record through the caller's
 * append function.
 */
#include "format/records.h"

#include "format/dostime.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace parcelkit {

namespace {

// The end record lies within its own size plus the longest comment from the end of the file.
// The search reads a short tail first, which holds the end record of an archive without a
// comment, and the whole range only when the tail has no record that ends the file.
constexpr uint32_t kEndSearchRange = kEndRecordSize + 0xFFFF;
// With a 4096-byte first step, one short read finds the record of an archive whose comment is at
// most 4096 - 22 = 4074 bytes.
constexpr uint32_t kEndSearchFirstStep = 4096;

constexpr uint8_t kZip64EndSignature[4] = {'P', 'K', 6, 6};
constexpr uint8_t kZip64LocatorSignature[4] = {'P', 'K', 6, 7};
constexpr uint16_t kZip64Version = 45;

// Low 32-bit word first, as in every little-endian field.
uint64_t GetU64(const uint8_t* in) {
    return uint64_t(GetU32(in)) | (uint64_t(GetU32(in + 4)) << 32);
}

void PutU64(uint8_t* out, uint64_t value) {
    PutU32(out, uint32_t(value));
    PutU32(out + 4, uint32_t(value >> 32));
}

// Reads exactly `count` bytes at `position`: ReadFailed when the read fails, NotFound when
// the file ends before them.
EndStatus ReadExactly(ArchiveFile& file, uint64_t position, uint8_t* out, uint32_t count) {
    uint32_t done = 0;
    if (!file.ReadAt(position, out, count, &done))
        return EndStatus::ReadFailed;
    // A short read yields NotFound rather than failure, because it means the file ends before the
    // bytes.
    return done == count ? EndStatus::Found : EndStatus::NotFound;
}

// Scans the tail (the last bytes of the file) backwards for the end record signature. True
// when a record ends exactly at the end of the file (*at is then its position in the tail);
// else *last is the last signature found, or stays as it was.
bool ScanTail(const std::vector<uint8_t>& tail, const SignatureSet& signatures, size_t* at,
              size_t* last, bool* any) {
    // Starts at the last position where a whole 22-byte record fits and walks down to 0. The
    // caller ensures the tail holds at least 22 bytes.
    for (size_t i = tail.size() - kEndRecordSize + 1; i-- > 0;) {
        if (!MatchesSignature(signatures, kSlotEndRecord, &tail[i]))
            continue;
        // Bytes 20 and 21 hold the comment length. The record is exact when record plus comment
        // reach the tail's end, e.g. at 4000 in a 4096-byte tail with a 74-byte comment.
        if (i + kEndRecordSize + GetU16(&tail[i + 20]) == tail.size()) {
            *at = i;
            return true;
        }
        // The scan runs backwards, so the inexact hit kept is the one nearest the end of the file.
        if (!*any) {
            *last = i;
            *any = true;
        }
    }
    return false;
}

// The ZIP64 end record that a locator right before the end record points to, folded into
// `end`: Found when there is none, or one whose values a 32-bit archive can hold.
EndStatus ReadZip64End(ArchiveFile& file, ArchiveEnd* end, uint64_t* directoryEnd) {
    uint8_t locator[kZip64LocatorSize];
    // Too near the start of the file for a locator and a ZIP64 end record to stand before the end
    // record, so the archive is taken as a plain one.
    if (end->at < kZip64LocatorSize + kZip64EndRecordSize)
        return EndStatus::Found;
    const uint64_t locatorAt = end->at - kZip64LocatorSize;
    const EndStatus read = ReadExactly(file, locatorAt, locator, sizeof locator);
    if (read == EndStatus::ReadFailed)
        return read;
    // A short read or a different signature means there is no ZIP64 end record.
    if (read != EndStatus::Found || std::memcmp(locator, kZip64LocatorSignature, 4) != 0)
        return EndStatus::Found;
    // The ZIP64 end record stands right before its locator, or, in an archive without
    // leading bytes, where the locator says.
    uint8_t record[kZip64EndRecordSize];
    uint64_t recordAt = locatorAt - kZip64EndRecordSize;
    bool found = false;
    // Tries the position right before the locator first, then the absolute offset that the locator
    // stores at bytes 8 to 15.
    for (const uint64_t candidate : {recordAt, GetU64(locator + 8)}) {
        const EndStatus status = ReadExactly(file, candidate, record, sizeof record);
        if (status == EndStatus::ReadFailed)
            return status;
        if (status == EndStatus::Found && std::memcmp(record, kZip64EndSignature, 4) == 0) {
            recordAt = candidate;
            found = true;
            break;
        }
    }
    // A locator whose record stands at neither place is reported as Zip64, not as a plain archive.
    if (!found)
        return EndStatus::Zip64;
    // Bytes 16 to 23 hold the two disk numbers checked below; the counts and the directory size
    // and offset follow at 24, 32, 40 and 48.
    const uint64_t onDisk = GetU64(record + 24);
    const uint64_t total = GetU64(record + 32);
    const uint64_t size = GetU64(record + 40);
    const uint64_t offset = GetU64(record + 48);
    end->zip64 = true;
    // Recorded before the limit check, so the caller still sees the real count when TooManyEntries
    // is returned.
    end->zip64Count = total;
    if (total > kMaxEntries)
        return EndStatus::TooManyEntries;
    if (GetU32(record + 16) != 0 || GetU32(record + 20) != 0 || onDisk != total)
        return EndStatus::Damaged;
    // The values fit in 64 bits but not in the 32-bit fields this format works with.
    if (size > kMaxArchiveSize || offset > kMaxArchiveSize)
        return EndStatus::Zip64;
    end->entryCount = uint32_t(total);
    end->directorySize = size;
    end->directoryOffset = offset;
    *directoryEnd = recordAt;
    return EndStatus::Found;
}

} // namespace

EndStatus ReadArchiveEnd(ArchiveFile& file, uint64_t fileSize, const SignatureSet& signatures,
                         ArchiveEnd* end) {
    *end = ArchiveEnd{};
    // A file shorter than the full range is searched whole.
    const uint64_t range = std::min<uint64_t>(kEndSearchRange, fileSize);
    if (range < kEndRecordSize)
        return EndStatus::NotFound;
    std::vector<uint8_t> tail;
    size_t at = 0;
    size_t last = 0;
    bool any = false;
    bool exact = false;
    // The second, full step is skipped when it is no larger than the first read. For example, a
    // 3000-byte file is read once, 3000 bytes.
    for (const uint64_t step : {std::min<uint64_t>(kEndSearchFirstStep, range), range}) {
        if (step < tail.size() || (step == tail.size() && !tail.empty()))
            continue;
        tail.resize(step);
        // The tail always ends at the end of the file; step never exceeds fileSize.
        const EndStatus read = ReadExactly(file, fileSize - step, tail.data(), uint32_t(step));
        if (read != EndStatus::Found)
            return read == EndStatus::ReadFailed ? read : EndStatus::NotFound;
        // Reset so that `last` comes from the latest, larger tail.
        any = false;
        exact = ScanTail(tail, signatures, &at, &last, &any);
        if (exact)
            break;
    }
    if (!exact && !any)
        return EndStatus::NotFound;
    // With no record that ends the file exactly, the signature nearest the end is taken instead.
    if (!exact)
        at = last;
    // Converts the position in the tail to a file position, since the tail starts at fileSize -
    // tail.size().
    end->at = fileSize - tail.size() + at;
    DecodeEndRecord(&tail[at], &end->record);
    const EndRecord& r = end->record;
    const size_t commentAt = at + kEndRecordSize;
    // Clamped to the bytes present, for an inexact record whose stated comment runs past the end
    // of the file.
    end->comment.assign(reinterpret_cast<const char*>(tail.data()) + commentAt,
                        std::min<size_t>(r.commentLength, tail.size() - commentAt));
    end->entryCount = r.entriesTotal;
    end->directorySize = r.centralDirectorySize;
    end->directoryOffset = r.centralDirectoryOffset;

    // Without ZIP64, the directory must end where the end record starts.
    uint64_t directoryEnd = end->at;
    if (const EndStatus status = ReadZip64End(file, end, &directoryEnd); status != EndStatus::Found)
        return status;
    // Only single-disk archives pass. For ZIP64 archives, the disk fields were checked in the
    // ZIP64 record instead.
    if (!end->zip64 &&
        (r.diskNumber != 0 || r.centralDirectoryDisk != 0 || r.entriesOnDisk != r.entriesTotal))
        return EndStatus::Damaged;
    const uint64_t archiveEnd = end->directoryOffset + end->directorySize;
    // The stated directory would end past the point where it must stop, so its offset or size
    // cannot be right.
    if (directoryEnd < archiveEnd) {
        // Markers that describe no directory here: a ZIP64 archive whose records are gone.
        const bool markers =
            r.centralDirectorySize == kZip64Marker || r.centralDirectoryOffset == kZip64Marker;
        return markers ? EndStatus::Zip64 : EndStatus::Damaged;
    }
    // For example, an end record at 1100 with directory offset 900 and size 150 gives 1100 - 1050
    // = 50 leading bytes, which are added to every stored offset.
    end->leading = directoryEnd - archiveEnd;
    return EndStatus::Found;
}

ArchiveResult ReadCentralRecord(ArchiveFile& file, ReadWindow& window, uint64_t leading,
                                uint64_t offset, const SignatureSet& signatures, uint32_t maxName,
                                CentralRecord* record) {
    const uint64_t at = leading + offset;
    // The fixed part is fetched first, because the name length is known only after decoding it.
    const uint8_t* bytes = window.Fetch(file, at, kCentralHeaderSize);
    if (!bytes)
        return window.ReadFailed() ? kStatusReadFailed : kStatusBadArchive;
    CentralHeader header;
    DecodeCentralHeader(bytes, &header);
    if (!MatchesSignature(signatures, kSlotCentralHeader, header.signature) ||
        header.nameLength > maxName)
        return kStatusBadArchive;
    // Header and name are fetched again together, so both lie in the window's buffer. This refill
    // can overwrite the bytes that the first pointer saw.
    bytes = window.Fetch(file, at, kCentralHeaderSize + header.nameLength);
    if (!bytes)
        return window.ReadFailed() ? kStatusReadFailed : kStatusBadArchive;
    record->header = header;
    // Points into the window, so it stays valid only until the window's next refill.
    record->name = bytes + kCentralHeaderSize;
    record->extraAt = at + kCentralHeaderSize + header.nameLength;
    return kArchiveOk;
}

uint64_t CentralRecordSize(const CentralHeader& header) {
    // The distance from one central record to the next, comment included.
    return uint64_t(kCentralHeaderSize) + header.nameLength + header.extraLength +
           header.commentLength;
}

bool DefersToZip64(const CentralHeader& header) {
    // Any 32-bit field holding the marker means its real value lies elsewhere, in ZIP64 form.
    return header.compressedSize == kZip64Marker || header.uncompressedSize == kZip64Marker ||
           header.localHeaderOffset == kZip64Marker;
}

bool IsReadableMethod(uint16_t method) {
    return method == kMethodStored || method == kMethodDeflated;
}

bool StoredSizesDiffer(const CentralHeader& header) {
    // Stored data is copied as it is, so its two sizes must be equal.
    return header.method == kMethodStored && header.compressedSize != header.uncompressedSize;
}

bool DataEndsBefore(uint64_t dataAt, const CentralHeader& header, uint64_t directoryAt) {
    // For example, 50 bytes of data at 100 end exactly at a directory at 150, which passes.
    return dataAt + header.compressedSize <= directoryAt;
}

ArchiveResult ReadLocalRecord(ArchiveFile& file, ReadWindow& window, uint64_t leading,
                              const SignatureSet& signatures, const CentralHeader& central,
                              const uint8_t* centralName, LocalRecord* record) {
    const uint64_t at = leading + central.localHeaderOffset;
    // Fetched with the central name length because the local name must match it; a different local
    // length is rejected below.
    const uint8_t* bytes = window.Fetch(file, at, kLocalHeaderSize + central.nameLength);
    if (!bytes)
        return window.ReadFailed() ? kStatusReadFailed : kStatusBadArchive;
    LocalHeader& local = record->header;
    DecodeLocalHeader(bytes, &local);
    if (!MatchesSignature(signatures, kSlotLocalHeader, local.signature))
        return kStatusBadArchive;
    // EntryStream::Open decides by the central method, so the local method must agree with it.
    if (local.method != central.method || !IsReadableMethod(local.method))
        return kStatusBadArchive;
    // Sizes and CRC may follow the data instead (they are taken from the central header).
    if (!(local.flags & kFlagDataDescriptor) &&
        (local.crc32 != central.crc32 || local.compressedSize != central.compressedSize ||
         local.uncompressedSize != central.uncompressedSize))
        return kStatusBadArchive;
    // A name that differs between the two headers is damage: which one is right cannot be
    // told, and an unpack must not write a file under either.
    if (local.nameLength != central.nameLength ||
        std::memcmp(bytes + kLocalHeaderSize, centralName, central.nameLength) != 0)
        return kStatusBadArchive;
    record->extraAt = at + kLocalHeaderSize + local.nameLength;
    // The data follows the local extra field, whose length can differ from the central one.
    record->dataAt = record->extraAt + local.extraLength;
    return kArchiveOk;
}

bool FindExtraBlock(const uint8_t* extra, uint32_t length, uint16_t id, const uint8_t** data,
                    uint32_t* size) {
    constexpr uint32_t kBlockHeader = 4;
    // Each block is a 16-bit ID and a 16-bit data size, followed by the data. A block is looked at
    // only while at least one byte follows its 4-byte header.
    for (uint32_t offset = 0; length > kBlockHeader && offset + kBlockHeader < length;) {
        const uint32_t blockSize = GetU16(extra + offset + 2);
        if (GetU16(extra + offset) == id) {
            *data = extra + offset + kBlockHeader;
            *size = std::min(blockSize, length - offset - kBlockHeader);
            return true;
        }
        offset += kBlockHeader + blockSize;
    }
    return false;
}

// ---- Entry data ------------------------------------------------------------------------------

EntryStream::~EntryStream() {
    // The inflater is freed only when Open set one up.
    if (streamReady_)
        inflateEnd(&stream_);
}

ArchiveResult EntryStream::Open(const CentralHeader& header, uint64_t dataAt) {
    // Cleared first, so that after a failed Open, Read answers kStatusNoEntry.
    open_ = false;
    if (!IsReadableMethod(header.method) || StoredSizesDiffer(header))
        return kStatusBadArchive;
    if (header.method == kMethodDeflated) {
        // One raw inflater serves every entry. Setting it up fails only for want of memory.
        if (!streamReady_) {
            stream_ = z_stream{};
            // Negative window bits select raw deflate data with no zlib header or trailer.
            if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
                return kStatusNoMemory;
            streamReady_ = true;
        } else if (inflateReset(&stream_) != Z_OK) {
            return kStatusNoMemory;
        }
    }
    method_ = header.method;
    next_ = dataAt;
    inputLeft_ = header.compressedSize;
    outputLeft_ = header.uncompressedSize;
    crc_ = 0;
    expectedCrc_ = header.crc32;
    ended_ = false;
    open_ = true;
    return kArchiveOk;
}

ArchiveResult EntryStream::Read(ArchiveFile& file, ReadWindow& window, uint8_t* out, uint32_t count,
                                uint32_t* produced) {
    if (!open_)
        return kStatusNoEntry;
    *produced = 0;
    const bool deflated = method_ == kMethodDeflated;
    while (*produced < count && !ended_) {
        // A stored entry ends once all its declared bytes are copied.
        if (!deflated && outputLeft_ == 0) {
            ended_ = true;
            break;
        }
        // A deflate stream gets room for one byte more than the size, so that a stream
        // that would produce more shows it; it also needs that room to reach its end.
        const uint32_t limit = deflated && outputLeft_ < UINT32_MAX ? outputLeft_ + 1 : outputLeft_;
        const uint32_t room = std::min(count - *produced, limit);
        uint32_t available = 0;
        const uint8_t* in = nullptr;
        if (inputLeft_ > 0) {
            in = window.FetchSome(file, next_, inputLeft_, &available);
            if (!in) // a failed read, or data that the file is too short to hold
                return window.ReadFailed() ? kStatusReadFailed : kStatusBadArchive;
        }
        uint32_t consumed = 0;
        uint32_t made = 0;
        if (!deflated) {
            // Stored input ran out while output was still due.
            if (available == 0)
                return kStatusBadArchive;
            made = consumed = std::min(room, available);
            std::memcpy(out + *produced, in, made);
        } else {
            stream_.next_in = const_cast<Bytef*>(in);
            stream_.avail_in = available;
            stream_.next_out = out + *produced;
            stream_.avail_out = room;
            // Z_BUF_ERROR: no progress, the input ran out before the stream's end.
            const int status = inflate(&stream_, Z_SYNC_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END)
                return kStatusBadArchive;
            consumed = available - stream_.avail_in;
            made = room - stream_.avail_out;
            // More output than the declared size, exposed by the extra byte of room.
            if (made > outputLeft_)
                return kStatusBadArchive;
            if (status == Z_STREAM_END) {
                // At the stream's end, output and input must both be used up exactly; a short
                // result or trailing compressed bytes count as damage.
                if (made != outputLeft_ || consumed != inputLeft_)
                    return kStatusBadArchive;
                ended_ = true;
            }
        }
        next_ += consumed;
        inputLeft_ -= consumed;
        // Each round adds only its new bytes, so the CRC covers the output in order.
        crc_ = uint32_t(crc32(crc_, out + *produced, made));
        outputLeft_ -= made;
        *produced += made;
    }
    return kArchiveOk;
}

ArchiveResult EntryStream::Close() {
    // The CRC is judged only once every declared byte was produced; closing early reports no
    // mismatch.
    const bool mismatch = open_ && outputLeft_ == 0 && crc_ != expectedCrc_;
    open_ = false;
    return mismatch ? kStatusCrcMismatch : kArchiveOk;
}

// ---- Timestamps --------------------------------------------------------------------------

bool DecodeTimestampBlock(const uint8_t* extra, uint32_t length, TimestampBlock* block) {
    *block = TimestampBlock{};
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // A block with no data bytes counts as absent.
    if (!FindExtraBlock(extra, length, kTimestampBlockId, &data, &size) || size == 0)
        return false;
    block->flags = data[0];
    const struct {
        uint8_t flag;
        int32_t* stamp;
    } stamps[] = {{kTimestampModification, &block->modification},
                  {kTimestampAccess, &block->access},
                  {kTimestampCreation, &block->creation}};
    // Stamps follow the flags byte in the order modification, access, creation. The central 9-byte
    // form gives flags 7 with 5 data bytes, so only modification is read (at reaches 5, and 5 + 4
    // > 5), and present becomes 1.
    uint32_t at = 1;
    for (const auto& stamp : stamps) {
        if (!(block->flags & stamp.flag))
            continue;
        if (at + 4 > size)
            break;
        *stamp.stamp = int32_t(GetU32(data + at));
        block->present |= stamp.flag;
        at += 4;
    }
    return true;
}

bool StampToFileTime(int32_t stamp, uint64_t* fileTime) {
    // Negative stamps are refused rather than converted.
    return stamp >= 0 && CalendarToFileTime(EpochSecondsToCalendar(stamp), fileTime);
}

uint8_t ApplyTimestampBlock(const uint8_t* extra, uint32_t length, EntryTimes* times) {
    TimestampBlock block;
    if (!DecodeTimestampBlock(extra, length, &block))
        return 0;
    const struct {
        uint8_t flag;
        int32_t stamp;
        uint64_t* time;
    } stamps[] = {{kTimestampModification, block.modification, &times->modification},
                  {kTimestampAccess, block.access, &times->access},
                  {kTimestampCreation, block.creation, &times->creation}};
    uint8_t applied = 0;
    // Only flags whose stamp was present and converted are reported. Times of stamps not present
    // are not touched.
    for (const auto& stamp : stamps)
        if ((block.present & stamp.flag) && StampToFileTime(stamp.stamp, stamp.time))
            applied |= stamp.flag;
    return applied;
}

// ---- The central directory --------------------------------------------------------------

bool WriteCentralDirectory(const DirectoryLayout& layout, size_t count,
                           const std::function<DirectoryEntry(size_t)>& entryAt,
                           const std::function<bool(const void*, uint32_t)>& append) {
    uint64_t size = 0;
    for (size_t i = 0; i < count; ++i) {
        DirectoryEntry entry = entryAt(i);
        // Every header gets the central signature here, whatever entryAt returned.
        std::memcpy(entry.header.signature, Signature(layout.signatures, kSlotCentralHeader), 4);
        uint8_t header[kCentralHeaderSize];
        // Any refusal, including a size past 32 bits, stops the write part way; bytes already
        // passed to append stay there.
        if (!EncodeCentralHeader(entry.header, header) || !append(header, kCentralHeaderSize) ||
            !append(entry.name, entry.header.nameLength) ||
            !append(entry.extra, entry.header.extraLength))
            return false;
        // Counts each entry's header, name and extra field, the bytes appended above.
        size += uint64_t(kCentralHeaderSize) + entry.header.nameLength + entry.header.extraLength;
    }
    // Added only when the layout asks for it and the count equals kZip64Count.
    if (layout.zip64ForFullCount && count == kZip64Count) {
        uint8_t record[kZip64EndRecordSize + kZip64LocatorSize] = {};
        std::memcpy(record, kZip64EndSignature, 4);
        // The record-size field leaves out the record's first 12 bytes, its signature and this
        // field.
        PutU64(record + 4, kZip64EndRecordSize - 12);
        PutU16(record + 12, kZip64Version);
        PutU16(record + 14, kZip64Version);
        // The disk-number fields at 16 to 23 stay 0 from the zeroed buffer.
        PutU64(record + 24, count);
        PutU64(record + 32, count);
        PutU64(record + 40, size);
        PutU64(record + 48, layout.start);
        uint8_t* locator = record + kZip64EndRecordSize;
        std::memcpy(locator, kZip64LocatorSignature, 4);
        // The ZIP64 end record lies right after the directory, at start + size.
        PutU64(locator + 8, layout.start + size);
        PutU32(locator + 16, 1);
        if (!append(record, sizeof record))
            return false;
    }
    EndRecord end{};
    std::memcpy(end.signature, Signature(layout.signatures, kSlotEndRecord), 4);
    // Truncated to 16 bits. The ZIP64 record above, when written, carries the full count.
    end.entriesOnDisk = end.entriesTotal = uint16_t(count);
    end.centralDirectorySize = size;
    end.centralDirectoryOffset = layout.start;
    // A comment longer than 0xFFFF bytes is cut to its first 0xFFFF bytes.
    end.commentLength = uint16_t(std::min<size_t>(layout.comment.size(), 0xFFFF));
    uint8_t bytes[kEndRecordSize];
    // The comment is appended only when it is not empty.
    return EncodeEndRecord(end, bytes) && append(bytes, kEndRecordSize) &&
           (end.commentLength == 0 || append(layout.comment.data(), end.commentLength));
}

} // namespace parcelkit

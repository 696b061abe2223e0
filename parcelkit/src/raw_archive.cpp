/*
 * Opens a zip-format archive, finds its end record by scanning the file's tail, and rejects ZIP64
 * and split layouts. It then walks the central directory header by header, checks each header
 * against its local header, and records where the entry's data starts. ReadRawArchive is the entry
 * point. It fills a RawArchive whose file handle, signature set and leading offset
 * CheckRawEntryData reuses afterwards, so the data check must follow a successful read. Every
 * check reports through an ArchiveFinding, and the first issue found stops the walk.
 */
#include "raw_archive.h"

#include "operation.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace parcelkit {

namespace {

// The end record lies within its own size plus the longest comment from the end of the file.
constexpr uint32_t kEndSearchRange = kEndRecordSize + 0xFFFF;
// The ZIP64 locator sits immediately before the end record, so it is read at endAt minus this
// size.
constexpr uint32_t kZip64LocatorSize = 20;
constexpr uint8_t kZip64LocatorSignature[4] = {'P', 'K', 6, 7};
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kDataDescriptorSize = 12; // CRC-32 and the two sizes, after any signature
// Entry data is read in pieces of this size; the inflate output buffer is four times as large.
constexpr uint32_t kCopyBlock = 64 * 1024;
// A symbolic link in the Unix mode of an entry made on a Unix host (or macOS).
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeSymbolicLink = 0120000;

// Short means the seek and read worked but the file ended before `count` bytes; Failed means the
// seek or the read itself failed.
enum class ReadOutcome { Ok, Short, Failed };

// Seeks on every call, so a caller needs no idea of where the file position stands.
ReadOutcome ReadAt(os::File* file, uint64_t position, uint8_t* out, uint32_t count) {
    uint32_t done = 0;
    if (!os::SeekFile(file, position) || !os::ReadFile(file, out, count, &done))
        return ReadOutcome::Failed;
    return done == count ? ReadOutcome::Ok : ReadOutcome::Short;
}

// The system error is captured only for SystemFailure and at the moment of this call, so callers
// build the finding right after the failing call.
ArchiveFinding Finding(ArchiveIssue issue, const std::string& entry = {}, uint64_t value = 0) {
    ArchiveFinding finding{};
    finding.issue = issue;
    finding.entry = entry;
    finding.value = value;
    if (issue == ArchiveIssue::SystemFailure)
        finding.systemError = os::LastError();
    return finding;
}

// A failed read is a system problem; bytes missing at the end of the file are damage.
ArchiveFinding ReadFinding(ReadOutcome outcome, const std::string& entry = {}) {
    return Finding(outcome == ReadOutcome::Failed ? ArchiveIssue::SystemFailure
                                                  : ArchiveIssue::Damaged,
                   entry);
}

// The set holds one four-byte signature per slot, laid end to end, so slot n starts at byte 4 * n.
bool Matches(const SignatureSet& set, SignatureSlot slot, const uint8_t* bytes) {
    return std::memcmp(set.bytes + 4 * slot, bytes, 4) == 0;
}

// Each extra block is a 2-byte id, a 2-byte length and then its data, so the next block starts 4 +
// length further on; for example, a 12-byte field holding a block with length 4 tests ids at 0 and
// 8. Fewer than 4 remaining bytes end the scan.
bool HasExtraBlock(const std::vector<uint8_t>& extra, uint16_t id) {
    for (size_t at = 0; at + 4 <= extra.size(); at += 4 + GetU16(&extra[at + 2]))
        if (GetU16(&extra[at]) == id)
            return true;
    return false;
}

// The position of the end record: the last signature whose record, with its comment, ends
// exactly at the end of the file, else the last signature found.
bool FindEndRecord(os::File* file, uint64_t size, const SignatureSet& signatures, uint64_t* found,
                   ArchiveFinding* finding) {
    // Returning false here leaves `finding` as the caller set it, which is NoEndRecord.
    if (size < kEndRecordSize)
        return false;
    // The range is capped at the file size, so a 1,000-byte file is read whole.
    const uint32_t range = uint32_t(std::min<uint64_t>(kEndSearchRange, size));
    std::vector<uint8_t> tail(range);
    const uint64_t start = size - range;
    if (const ReadOutcome outcome = ReadAt(file, start, tail.data(), range);
        outcome != ReadOutcome::Ok) {
        *finding = ReadFinding(outcome);
        return false;
    }
    bool any = false;
    // Scans backward from the last offset where a whole end record still fits, down to 0; the
    // `at-- > 0` form lets the unsigned index stop after 0.
    for (uint32_t at = range - kEndRecordSize + 1; at-- > 0;) {
        if (!Matches(signatures, kSlotEndRecord, &tail[at]))
            continue;
        // The comment length is the record's 16-bit field at offset 20.
        const uint16_t commentLength = GetU16(&tail[at + 20]);
        // The first match, which is the last one in the file, is kept as a fallback. A match whose
        // record plus comment ends exactly at the end of the file replaces it and ends the search.
        if (!any || uint64_t(at) + kEndRecordSize + commentLength == range) {
            *found = start + at;
            any = true;
        }
        if (uint64_t(at) + kEndRecordSize + commentLength == range)
            break;
    }
    return any;
}

// Checks an end record for ZIP64 and several disks, before the directory is read.
ArchiveFinding CheckEndRecord(os::File* file, uint64_t endAt, const EndRecord& end) {
    // A locator that cannot be read counts as no locator, not as a read failure.
    uint8_t locator[kZip64LocatorSize];
    const bool hasLocator =
        endAt >= kZip64LocatorSize &&
        ReadAt(file, endAt - kZip64LocatorSize, locator, kZip64LocatorSize) == ReadOutcome::Ok &&
        std::memcmp(locator, kZip64LocatorSignature, 4) == 0;
    if (hasLocator) {
        // The ZIP64 end record (at the offset the locator gives) counts the entries in 64 bits.
        uint8_t record[56];
        // The ZIP64 end record's offset is a 64-bit little-endian value at locator bytes 8 to 15,
        // joined from its two 32-bit halves.
        const uint64_t at = uint64_t(GetU32(locator + 8)) | (uint64_t(GetU32(locator + 12)) << 32);
        if (ReadAt(file, at, record, sizeof record) == ReadOutcome::Ok) {
            // The total entry count is the 64-bit value at bytes 32 to 39 of the ZIP64 end record.
            const uint64_t count =
                uint64_t(GetU32(record + 32)) | (uint64_t(GetU32(record + 36)) << 32);
            if (count > kMaxEntries)
                return Finding(ArchiveIssue::EntryCount, {}, count);
        }
        // The result is Zip64 whether the count fits or the record cannot be read; a count above
        // the limit is reported first.
        return Finding(ArchiveIssue::Zip64);
    }
    // A field filled with all ones means its real value lives in ZIP64 records.
    if (end.entriesTotal == 0xFFFF || end.entriesOnDisk == 0xFFFF ||
        end.centralDirectorySize == 0xFFFFFFFF || end.centralDirectoryOffset == 0xFFFFFFFF)
        return Finding(ArchiveIssue::Zip64);
    // Any disk other than 0, or an on-disk count that differs from the total, marks a split
    // archive, which is reported as damage.
    if (end.diskNumber != 0 || end.centralDirectoryDisk != 0 ||
        end.entriesOnDisk != end.entriesTotal)
        return Finding(ArchiveIssue::Damaged);
    return Finding(ArchiveIssue::None);
}

// What a central header says that a package cannot hold.
ArchiveFinding CheckCentralFields(const CentralHeader& h, const std::string& name,
                                  const std::vector<uint8_t>& centralExtra) {
    // The same all-ones markers apply per entry, and a ZIP64 extra block alone is enough.
    if (h.compressedSize == 0xFFFFFFFF || h.uncompressedSize == 0xFFFFFFFF ||
        h.localHeaderOffset == 0xFFFFFFFF || h.diskNumberStart == 0xFFFF ||
        HasExtraBlock(centralExtra, kZip64ExtraId))
        return Finding(ArchiveIssue::Zip64, name);
    // The finding's value carries the method.
    if ((h.flags & (kFlagEncrypted | kFlagStrongEncryption)) || h.method == kMethodAesEncrypted)
        return Finding(ArchiveIssue::Encrypted, name, h.method);
    if (h.method != kMethodStored && h.method != kMethodDeflated)
        return Finding(ArchiveIssue::UnsupportedMethod, name, h.method);
    if (h.nameLength > kMaxNameLength)
        return Finding(ArchiveIssue::NameTooLong, name, h.nameLength);
    // The host system is the high byte of versionMadeBy, and the Unix mode is the high 16 bits of
    // the external attributes; mode 0120777 masks to 0120000, a link.
    const uint8_t host = uint8_t(h.versionMadeBy >> 8);
    if ((host == kHostUnix || host == kHostMac) &&
        ((h.externalAttributes >> 16) & kModeTypeMask) == kModeSymbolicLink)
        return Finding(ArchiveIssue::SymbolicLink, name);
    return Finding(ArchiveIssue::None);
}

// A data descriptor after the entry data resolves the local header's open fields when it
// holds the central header's CRC-32 and sizes, with or without its signature.
ArchiveFinding CheckDataDescriptor(os::File* file, const SignatureSet& signatures,
                                   const RawEntry& entry) {
    // Room for an optional 4-byte signature and the 12 descriptor bytes.
    uint8_t bytes[4 + kDataDescriptorSize];
    const ReadOutcome outcome =
        ReadAt(file, entry.dataAt + entry.central.compressedSize, bytes, sizeof bytes);
    // Only a failed read is a system problem; a short read leaves `resolved` false.
    if (outcome == ReadOutcome::Failed)
        return ReadFinding(outcome, entry.name);
    const CentralHeader& c = entry.central;
    const auto holds = [&](const uint8_t* d) {
        return GetU32(d) == c.crc32 && GetU32(d + 4) == c.compressedSize &&
               GetU32(d + 8) == c.uncompressedSize;
    };
    // With a signature the fields sit at bytes 4 to 15, and without one at bytes 0 to 11. Either
    // way all 16 bytes must have been read.
    const bool resolved =
        outcome == ReadOutcome::Ok &&
        ((Matches(signatures, kSlotDataDescriptor, bytes) && holds(bytes + 4)) || holds(bytes));
    return Finding(resolved ? ArchiveIssue::None : ArchiveIssue::DataDescriptor, entry.name);
}

// Reads the local header of an entry, checks it against the central header and finds the
// entry data.
ArchiveFinding ReadLocalHeader(os::File* file, const SignatureSet& signatures, uint64_t leading,
                               RawEntry* entry) {
    uint8_t bytes[kLocalHeaderSize];
    // Header offsets count from the archive's start, so `leading`, the bytes before the archive,
    // is added.
    const uint64_t at = leading + entry->central.localHeaderOffset;
    if (const ReadOutcome outcome = ReadAt(file, at, bytes, sizeof bytes);
        outcome != ReadOutcome::Ok)
        return ReadFinding(outcome, entry->name);
    LocalHeader local;
    DecodeLocalHeader(bytes, &local);
    const CentralHeader& c = entry->central;
    // Only the name lengths are compared, not the names themselves.
    if (!Matches(signatures, kSlotLocalHeader, local.signature) || local.method != c.method ||
        local.nameLength != c.nameLength)
        return Finding(ArchiveIssue::Damaged, entry->name);
    entry->localExtra.resize(local.extraLength);
    if (local.extraLength > 0) {
        // The local extra field follows the local name, whose length was just checked against the
        // central one.
        const ReadOutcome outcome = ReadAt(file, at + kLocalHeaderSize + local.nameLength,
                                           entry->localExtra.data(), local.extraLength);
        if (outcome != ReadOutcome::Ok)
            return ReadFinding(outcome, entry->name);
    }
    if (HasExtraBlock(entry->localExtra, kZip64ExtraId))
        return Finding(ArchiveIssue::Zip64, entry->name);
    // For example, a header at 1,000 with a 9-byte name and no extra field puts the data at 1,009
    // + kLocalHeaderSize.
    entry->dataAt = at + kLocalHeaderSize + local.nameLength + local.extraLength;
    // With this flag the local CRC-32 and sizes may be left open, so the descriptor is checked in
    // their place and the comparison below is skipped.
    if (local.flags & kFlagDataDescriptor)
        return CheckDataDescriptor(file, signatures, *entry);
    if (local.crc32 != c.crc32 || local.compressedSize != c.compressedSize ||
        local.uncompressedSize != c.uncompressedSize)
        return Finding(ArchiveIssue::Damaged, entry->name);
    return Finding(ArchiveIssue::None);
}

// Reads the central directory, one header after the other.
ArchiveFinding ReadDirectory(RawArchive* archive, const std::vector<uint8_t>& directory,
                             uint32_t count) {
    // Each header is followed by its name, extra field and comment; `at` steps over all of them.
    // The finding's value is the 1-based header number.
    size_t at = 0;
    for (uint32_t index = 0; index < count; ++index) {
        // The fixed part must fit before it is decoded, and the variable parts must fit once their
        // lengths are known.
        if (at + kCentralHeaderSize > directory.size())
            return Finding(ArchiveIssue::Damaged, {}, index + 1);
        RawEntry entry;
        DecodeCentralHeader(&directory[at], &entry.central);
        const CentralHeader& h = entry.central;
        const size_t end = at + kCentralHeaderSize + h.nameLength + h.extraLength + h.commentLength;
        if (!Matches(archive->signatures, kSlotCentralHeader, h.signature) ||
            end > directory.size())
            return Finding(ArchiveIssue::Damaged, {}, index + 1);
        const char* name = reinterpret_cast<const char*>(&directory[at + kCentralHeaderSize]);
        entry.name.assign(name, h.nameLength);
        // The offset is cast to a signed type for iterator arithmetic.
        const auto extra = directory.begin() + long(at + kCentralHeaderSize + h.nameLength);
        const std::vector<uint8_t> centralExtra(extra, extra + h.extraLength);
        ArchiveFinding finding = CheckCentralFields(h, entry.name, centralExtra);
        // The local header is read only after the central fields pass.
        if (finding.issue == ArchiveIssue::None)
            finding =
                ReadLocalHeader(archive->file.get(), archive->signatures, archive->leading, &entry);
        if (finding.issue != ArchiveIssue::None)
            return finding;
        // Entries are appended only after both checks pass, so on failure the list holds only the
        // headers before the bad one.
        archive->entries.push_back(std::move(entry));
        at = end;
    }
    return Finding(ArchiveIssue::None);
}

// Reads an entry's data through and checks its size and CRC-32.
ArchiveFinding CheckEntry(os::File* file, const RawEntry& entry, z_stream* stream,
                          std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    const CentralHeader& c = entry.central;
    const bool deflated = c.method == kMethodDeflated;
    // Stored data must have the same size before and after.
    if (!deflated && c.compressedSize != c.uncompressedSize)
        return Finding(ArchiveIssue::DataDamaged, entry.name);
    // One stream serves all entries and is reset for each one.
    if (deflated && inflateReset(stream) != Z_OK)
        return Finding(ArchiveIssue::DataDamaged, entry.name);
    uint32_t crc = 0;
    uint64_t produced = 0;
    uint64_t next = entry.dataAt;
    // Stored data has no end marker, so it counts as ended. Deflated data ends only when inflate
    // reports Z_STREAM_END.
    bool ended = !deflated;
    for (uint32_t left = c.compressedSize; left > 0;) {
        // For example, 150,000 compressed bytes are read as 65,536, then 65,536, then 18,928.
        const uint32_t piece = std::min(left, kCopyBlock);
        if (const ReadOutcome outcome = ReadAt(file, next, in.data(), piece);
            outcome != ReadOutcome::Ok)
            return outcome == ReadOutcome::Failed ? ReadFinding(outcome, entry.name)
                                                  : Finding(ArchiveIssue::DataDamaged, entry.name);
        next += piece;
        left -= piece;
        if (!deflated) {
            crc = uint32_t(crc32(crc, in.data(), piece));
            produced += piece;
            continue;
        }
        stream->next_in = in.data();
        stream->avail_in = piece;
        // Output may still be pending when the input is used up and the buffer ran full.
        do {
            stream->next_out = out.data();
            stream->avail_out = uInt(out.size());
            // Z_BUF_ERROR means inflate can make no progress without more input, so the loop
            // breaks to fetch the next piece.
            const int status = inflate(stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return Finding(ArchiveIssue::DataDamaged, entry.name);
            const uint32_t made = uint32_t(out.size() - stream->avail_out);
            crc = uint32_t(crc32(crc, out.data(), made));
            produced += made;
            ended = status == Z_STREAM_END;
            if (status == Z_BUF_ERROR)
                break;
        } while (!ended && (stream->avail_in > 0 || stream->avail_out == 0));
    }
    // The stream must have ended, and the output count and CRC-32 must both equal the central
    // header's.
    if (!ended || produced != c.uncompressedSize || crc != c.crc32)
        return Finding(ArchiveIssue::DataDamaged, entry.name);
    return Finding(ArchiveIssue::None);
}

ArchiveFinding ReadArchive(const char* path, const SignatureSet& signatures, RawArchive* archive) {
    // Clears entries left from an earlier read, so a RawArchive can be reused.
    archive->entries.clear();
    archive->path = path;
    archive->signatures = signatures;
    // The handle is owned by the archive and kept open for CheckRawEntryData.
    archive->file.reset(
        os::OpenFile(path, os::kRead, os::kShareRead, os::kOpenExisting, os::kAttrNormal));
    os::File* file = archive->file.get();
    uint64_t size = 0;
    if (!file || !os::GetFileSize(file, &size))
        return Finding(ArchiveIssue::SystemFailure);
    // Reads seek to absolute positions, so a pipe or device is refused.
    if (!os::IsDiskFile(file))
        return Finding(ArchiveIssue::NotDiskFile);
    uint64_t endAt = 0;
    // This stays the result when FindEndRecord fails without a read error.
    ArchiveFinding finding = Finding(ArchiveIssue::NoEndRecord);
    if (!FindEndRecord(file, size, signatures, &endAt, &finding))
        return finding;
    uint8_t bytes[kEndRecordSize];
    if (const ReadOutcome outcome = ReadAt(file, endAt, bytes, sizeof bytes);
        outcome != ReadOutcome::Ok)
        return ReadFinding(outcome);
    EndRecord end;
    DecodeEndRecord(bytes, &end);
    finding = CheckEndRecord(file, endAt, end);
    if (finding.issue != ArchiveIssue::None)
        return finding;
    // The directory should end where the end record begins; any bytes left over are leading bytes
    // before the archive. For example, offset 1,000, size 200 and end record at 1,500 give leading
    // 300, so the directory is read at 1,300.
    const uint64_t directoryEnd = uint64_t(end.centralDirectoryOffset) + end.centralDirectorySize;
    if (endAt < directoryEnd)
        return Finding(ArchiveIssue::Damaged);
    archive->leading = endAt - directoryEnd;
    // An empty directory with a nonzero count fails in ReadDirectory at header 1.
    std::vector<uint8_t> directory(end.centralDirectorySize);
    if (!directory.empty()) {
        const ReadOutcome outcome = ReadAt(file, archive->leading + end.centralDirectoryOffset,
                                           directory.data(), end.centralDirectorySize);
        if (outcome != ReadOutcome::Ok)
            return ReadFinding(outcome);
    }
    return ReadDirectory(archive, directory, end.entriesTotal);
}

} // namespace

// Sixteen bytes, four per slot, read by Matches at offset 4 * slot.
SignatureSet StandardZipSignatures() {
    return SignatureSet{{'P', 'K', 3, 4, 'P', 'K', 1, 2, 'P', 'K', 5, 6, 'P', 'K', 7, 8}};
}

SignatureSet KindSignatures(const KindInfo& kind) {
    SignatureSet set;
    SetSignatures(set, kind.kind);
    return set;
}

ArchiveFinding ReadRawArchive(const char* path, const SignatureSet& signatures,
                              RawArchive* archive) {
    // The path is attached only to system failures.
    ArchiveFinding finding = ReadArchive(path, signatures, archive);
    if (finding.issue == ArchiveIssue::SystemFailure)
        finding.path = path;
    return finding;
}

ArchiveFinding CheckRawEntryData(RawArchive& archive, Operation* operation) {
    z_stream stream{};
    // Negative window bits select raw deflate with no zlib wrapper, as entry data is stored.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return Finding(ArchiveIssue::DataDamaged);
    std::vector<uint8_t> in(kCopyBlock);
    std::vector<uint8_t> out(4 * kCopyBlock);
    ArchiveFinding finding = Finding(ArchiveIssue::None);
    for (const RawEntry& entry : archive.entries) {
        // Cancellation is checked between entries, never inside one.
        if (operation && CheckCancelled(*operation)) {
            finding = Finding(ArchiveIssue::Cancelled);
            break;
        }
        finding = CheckEntry(archive.file.get(), entry, &stream, in, out);
        if (finding.issue != ArchiveIssue::None)
            break;
    }
    // Reached on every path after a successful init, including cancel and failure.
    inflateEnd(&stream);
    return finding;
}

// A method not in the table is named by number: 20 gives "method 20".
std::string CompressionMethodName(uint16_t method) {
    static const struct {
        uint16_t method;
        const char* name;
    } kNames[] = {{0, "stored"},     {8, "deflate"}, {9, "Deflate64"}, {12, "bzip2"}, {14, "LZMA"},
                  {93, "Zstandard"}, {95, "XZ"},     {98, "PPMd"},     {99, "AES"}};
    for (const auto& known : kNames)
        if (known.method == method)
            return known.name;
    return "method " + std::to_string(method);
}

} // namespace parcelkit

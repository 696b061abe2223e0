/*
 * Rewrites an archive of one format into another, standard ZIP or a package kind chosen by
 * extension in FormatOfPath. Each entry's compressed data is copied byte for byte, while its
 * headers are rebuilt with the output's signatures and its times moved between the two epochs.
 * Going from a Unix ZIP to a package also remaps the attributes. WriteConvertedArchive writes the
 * entries in order through WriteEntry, which collects one CentralRecord each, and then
 * WriteDirectory writes the central directory and the end record. Output tracks the offset used in
 * those records and enforces the size limit. Cancellation is checked before each entry and each
 * block, and the first problem becomes the returned ArchiveFinding.
 */
#include "convert.h"

#include "dostime.h"
#include "reader.h"

#include <algorithm>
#include <cstring>

namespace parcelkit {

namespace {

// FILETIME units from 1601-01-01 to 1970-01-01, and from 1970-01-01 to 2000-01-01.
constexpr uint64_t kUnixEpochFileTime = 11644473600ULL * kFileTimeUnitsPerSecond;
// 946684800 seconds is 10957 days, 30 years with their 7 leap days.
constexpr uint64_t kUnixTo2000 = 946684800ULL * kFileTimeUnitsPerSecond;
// The copy buffer is allocated once, at this size, and reused for every entry.
constexpr uint32_t kCopyBlock = 256 * 1024;

// Unix mode bits of a standard ZIP entry made on a Unix host.
constexpr uint32_t kModeOwnerWrite = 0200;
// Octal Unix mode bits, read from the upper 16 bits of the external attributes.
constexpr uint32_t kModeOwnerExecute = 0100;

// The three times of an entry as FILETIME values: the stamps of its first timestamp block,
// counted from the epoch, else its DOS date and time.
EntryTimes TimesOf(const RawEntry& entry, StampEpoch epoch) {
    FileTimeParts parts{};
    // The DOS date and time give the value for every time that the timestamp block does not
    // supply.
    ConvertDosDateTimeToFileTime(entry.central.dosDate, entry.central.dosTime, &parts);
    const uint64_t dosTime = FileTimeValue(parts);
    EntryTimes stamped{};
    // `applied` holds one flag bit for each stamp the local block held.
    const uint8_t applied =
        ApplyTimestampBlock(entry.localExtra.data(), uint32_t(entry.localExtra.size()), &stamped);
    // The block is read as counted from 2000; a Unix stamp is 30 years earlier.
    const uint64_t shift = epoch == StampEpoch::Unix ? kUnixTo2000 : 0;
    const auto pick = [&](uint8_t flag, uint64_t time) {
        return (applied & flag) ? time - shift : dosTime;
    };
    EntryTimes times;
    times.modification = pick(kTimestampModification, stamped.modification);
    // A block without access or creation stamp: the modification time stands for them.
    const uint64_t fallback = (applied & kTimestampModification) ? times.modification : dosTime;
    times.access = (applied & kTimestampAccess) ? stamped.access - shift : fallback;
    times.creation = (applied & kTimestampCreation) ? stamped.creation - shift : fallback;
    return times;
}

// A FILETIME as a stamp of the epoch: from 2000 with the date held to 2000-2067, or Unix
// seconds held to what 32 unsigned bits count.
int32_t StampOf(uint64_t fileTime, StampEpoch epoch) {
    if (epoch == StampEpoch::Year2000)
        return int32_t(CalendarToEpochSeconds(FileTimeToClampedCalendar(fileTime)));
    // Times before 1970 become 0. Later times saturate at 0xFFFFFFFF, and those bits are kept in
    // the int32, so stamps after 2038 read as negative as signed values.
    const uint64_t seconds = fileTime < kUnixEpochFileTime
                                 ? 0
                                 : (fileTime - kUnixEpochFileTime) / kFileTimeUnitsPerSecond;
    return int32_t(uint32_t(std::min<uint64_t>(seconds, 0xFFFFFFFF)));
}

// A package's external attributes for an entry of a standard ZIP archive: the DOS bits it
// carries, and from a Unix host the owner's write and execute permission.
uint32_t PackageAttributes(const CentralHeader& header, const std::string& name) {
    // A name ending in '/' marks a folder, whatever its attributes say.
    if (!name.empty() && name.back() == '/')
        return kExternalFolderEntry;
    const uint32_t external = header.externalAttributes;
    // The host is the high byte of versionMadeBy.
    const uint8_t host = uint8_t(header.versionMadeBy >> 8);
    if (external & kExternalDosDirectory)
        return kExternalFolderEntry;
    uint32_t attributes = kExternalUnixRegular | kExternalOwnerRead | kExternalArchive |
                          (external & (kExternalReadOnly | kExternalHidden | kExternalSystem));
    // Unix mode bits are trusted only from a Unix or Mac host, and only when they are nonzero;
    // otherwise the DOS read-only bit decides whether the file is writable.
    const bool unixMode = (host == kHostUnix || host == kHostMac) && (external >> 16) != 0;
    const bool writable =
        unixMode ? ((external >> 16) & kModeOwnerWrite) != 0 : !(external & kExternalReadOnly);
    if (writable)
        attributes |= kExternalOwnerWrite;
    if (unixMode && ((external >> 16) & kModeOwnerExecute))
        attributes |= kExternalOwnerExecute;
    return attributes;
}

// The offset becomes the local header offsets and the directory's offset. tooLarge tells a
// size-limit refusal apart from an I/O failure.
struct Output {
    os::File* file;
    uint64_t offset = 0;
    bool tooLarge = false;

    bool Write(const void* bytes, uint32_t count) {
        // The limit is checked before anything is written. For example, at kMaxArchiveSize - 10
        // bytes a write of 20 bytes is refused, and nothing of it is written.
        if (offset + count > kMaxArchiveSize) {
            tooLarge = true;
            return false;
        }
        uint32_t done = 0;
        if (!os::WriteFile(file, bytes, count, &done) || done != count)
            return false;
        offset += count;
        return true;
    }
};

struct CentralRecord {
    CentralHeader header;
    // The name points into the input's entries, which outlive the records within
    // WriteConvertedArchive.
    const std::string* name;
    uint8_t extra[kCentralExtraSize];
};

// True, recorded, when the operation (if any) has been cancelled.
bool Cancelled(Operation* operation) {
    return operation && CheckCancelled(*operation);
}

// Writes one entry's local header, name, timestamp block and data; fills its central record.
// False when a write fails, a read fails (*readFailed) or the operation is cancelled.
bool WriteEntry(RawArchive& input, const RawEntry& entry, const ArchiveFormat& in,
                const ArchiveFormat& out, Output& output, std::vector<uint8_t>& buffer,
                CentralRecord* record, Operation* operation, bool* readFailed) {
    const CentralHeader& source = entry.central;
    const EntryTimes times = TimesOf(entry, in.epoch);
    const int32_t modification = StampOf(times.modification, out.epoch);

    CentralHeader& h = record->header;
    // The sizes, CRC and method stay those of the source, because the data is copied unchanged;
    // the fields below are rewritten.
    h = source;
    std::memcpy(h.signature, Signature(out.signatures, kSlotCentralHeader), 4);
    h.versionMadeBy = kVersionMadeBy;
    h.versionNeeded = kVersionNeeded;
    // The source's other flags are dropped; only deflated entries get the compression-level flag.
    h.flags = source.method == kMethodDeflated ? kFlagMaximumCompression : 0;
    h.extraLength = kCentralExtraSize;
    h.commentLength = 0;
    h.diskNumberStart = 0;
    h.internalAttributes = 0;
    // Only this direction remaps the attributes; every other pair keeps the source's external
    // attributes.
    if (in.epoch == StampEpoch::Unix && out.epoch == StampEpoch::Year2000)
        h.externalAttributes = PackageAttributes(source, entry.name);
    h.localHeaderOffset = uint32_t(output.offset);
    record->name = &entry.name;
    // The central extra holds only the modification stamp, while the local block holds all three.
    EncodeCentralTimestamps(modification, record->extra);

    const LocalHeader local = LocalHeaderOf(out.signatures, h);
    uint8_t header[kLocalHeaderSize];
    EncodeLocalHeader(local, header);
    uint8_t extra[kLocalExtraSize];
    EncodeLocalTimestamps(modification, StampOf(times.access, out.epoch),
                          StampOf(times.creation, out.epoch), extra);
    if (!output.Write(header, sizeof header) ||
        !output.Write(entry.name.data(), uint32_t(entry.name.size())) ||
        !output.Write(extra, sizeof extra))
        return false;
    uint64_t at = entry.dataAt;
    // The compressed bytes are copied raw from dataAt in blocks, seeking before each read. For
    // example, 600 KiB go as 256, 256 and 88 KiB.
    for (uint32_t left = source.compressedSize; left > 0;) {
        if (Cancelled(operation))
            return false;
        const uint32_t piece = std::min(left, kCopyBlock);
        uint32_t done = 0;
        // A short read counts as a read failure, so the caller names the input file, not the
        // output.
        if (!os::SeekFile(input.file.get(), at) ||
            !os::ReadFile(input.file.get(), buffer.data(), piece, &done) || done != piece) {
            *readFailed = true;
            return false;
        }
        if (!output.Write(buffer.data(), piece))
            return false;
        if (operation && operation->observer)
            operation->observer->DataProcessed(piece);
        at += piece;
        left -= piece;
    }
    return true;
}

// Records are written in entry order, starting at the current offset, which the end record then
// names.
bool WriteDirectory(const std::vector<CentralRecord>& records, const ArchiveFormat& out,
                    Output& output) {
    const uint64_t start = output.offset;
    for (const CentralRecord& record : records) {
        uint8_t header[kCentralHeaderSize];
        EncodeCentralHeader(record.header, header);
        if (!output.Write(header, sizeof header) ||
            !output.Write(record.name->data(), uint32_t(record.name->size())) ||
            !output.Write(record.extra, sizeof record.extra))
            return false;
    }
    EndRecord end{};
    std::memcpy(end.signature, Signature(out.signatures, kSlotEndRecord), 4);
    // The count fits in 16 bits because WriteConvertedArchive refuses more than kMaxEntries before
    // writing.
    end.entriesOnDisk = end.entriesTotal = uint16_t(records.size());
    end.centralDirectorySize = uint32_t(output.offset - start);
    end.centralDirectoryOffset = uint32_t(start);
    uint8_t bytes[kEndRecordSize];
    EncodeEndRecord(end, bytes);
    return output.Write(bytes, sizeof bytes);
}

ArchiveFinding Failure(ArchiveIssue issue, const std::string& path, const std::string& entry) {
    ArchiveFinding finding{};
    finding.issue = issue;
    finding.entry = entry;
    finding.path = path;
    // The system error is taken at once, and only for a system failure, before later calls change
    // it.
    if (issue == ArchiveIssue::SystemFailure)
        finding.systemError = os::LastError();
    return finding;
}

} // namespace

bool FormatOfPath(const char* path, ArchiveFormat* format) {
    // The .zip extension is matched case-insensitively and before the kind table; any other
    // extension must name a kind, else the format is unknown.
    if (EqualsIgnoringCase(PathExtension(path), ".zip")) {
        *format = ArchiveFormat{StandardZipSignatures(), StampEpoch::Unix};
        return true;
    }
    const KindInfo* kind = KindOfPath(path);
    if (!kind)
        return false;
    *format = ArchiveFormat{KindSignatures(*kind), StampEpoch::Year2000};
    return true;
}

ArchiveFinding WriteConvertedArchive(RawArchive& input, const ArchiveFormat& inputFormat,
                                     const char* outputPath, const ArchiveFormat& outputFormat,
                                     Operation* operation) {
    // The entry count is checked before the output is opened, so a refusal creates no file.
    if (input.entries.size() > kMaxEntries)
        return Failure(ArchiveIssue::EntryCount, {}, {});
    Output output{
        os::OpenFile(outputPath, os::kWrite, os::kShareNone, os::kCreateAlways, os::kAttrNormal)};
    if (!output.file)
        return Failure(ArchiveIssue::SystemFailure, outputPath, {});
    std::vector<uint8_t> buffer(kCopyBlock);
    std::vector<CentralRecord> records(input.entries.size());
    ArchiveFinding finding{};
    // The loop stops at the first finding; a failed entry ends the conversion.
    for (size_t i = 0; i < input.entries.size() && finding.issue == ArchiveIssue::None; ++i) {
        const RawEntry& entry = input.entries[i];
        if (Cancelled(operation)) {
            finding = Failure(ArchiveIssue::Cancelled, {}, entry.name);
            break;
        }
        if (operation && operation->observer)
            operation->observer->EntryStarted(entry.name.c_str());
        bool readFailed = false;
        // The failure's cause is chosen in order: a cancel, then the size limit, then a failed
        // read, which names the input, and otherwise a failed write, which names the output.
        if (!WriteEntry(input, entry, inputFormat, outputFormat, output, buffer, &records[i],
                        operation, &readFailed))
            finding = operation && CancelRequested(*operation)
                          ? Failure(ArchiveIssue::Cancelled, {}, entry.name)
                      : output.tooLarge ? Failure(ArchiveIssue::TooLarge, {}, entry.name)
                      : readFailed ? Failure(ArchiveIssue::SystemFailure, input.path, entry.name)
                                   : Failure(ArchiveIssue::SystemFailure, outputPath, entry.name);
    }
    // The directory is written only when every entry was copied.
    if (finding.issue == ArchiveIssue::None && !WriteDirectory(records, outputFormat, output))
        finding = output.tooLarge ? Failure(ArchiveIssue::TooLarge, {}, {})
                                  : Failure(ArchiveIssue::SystemFailure, outputPath, {});
    // The output is closed whatever the finding.
    os::CloseFile(output.file);
    return finding;
}

} // namespace parcelkit

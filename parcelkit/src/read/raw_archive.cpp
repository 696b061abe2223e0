#include "read/raw_archive.h"

#include "core/operation.h"

#include "format/records.h"
#include "read/file_source.h"

#include <cstring>
#include <memory>

namespace parcelkit {

namespace {

constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kDataDescriptorSize = 12; // CRC-32 and the two sizes, after any signature
// The windows hold a central header with the longest name or extra field its 16-bit lengths
// allow, and a local header with the longest name.
constexpr uint32_t kWindowSize = 128 * 1024;
constexpr uint32_t kOutputSize = 256 * 1024;
// A symbolic link in the Unix mode of an entry made on a Unix host (or macOS).
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeSymbolicLink = 0120000;

// A failed read is a system problem; bytes missing at the end of the file, or headers that
// do not match, are damage.
Failure StatusFinding(ArchiveResult status, const std::string& entry = {}, uint64_t value = 0) {
    if (status == kStatusReadFailed) {
        Failure failure = SystemFinding(entry);
        failure.value = value;
        return failure;
    }
    return MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::Damaged, entry, value);
}

bool HasExtraBlock(const std::vector<uint8_t>& extra, uint16_t id) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    return FindExtraBlock(extra.data(), uint32_t(extra.size()), id, &data, &size);
}

// Reads `count` bytes at `position` through the window into `out`.
ArchiveResult Fetch(ArchiveFile& file, ReadWindow& window, uint64_t position, uint32_t count,
                    std::vector<uint8_t>* out) {
    out->clear();
    if (count == 0)
        return kArchiveOk;
    const uint8_t* bytes = window.Fetch(file, position, count);
    if (!bytes)
        return window.ReadFailed() ? kStatusReadFailed : kStatusBadArchive;
    out->assign(bytes, bytes + count);
    return kArchiveOk;
}

// What an end record search found, as a finding.
Failure EndFinding(EndStatus status, const ArchiveEnd& end) {
    switch (status) {
    case EndStatus::Found:
        return Failure{};
    case EndStatus::NotFound:
        return MakeFinding(PARCELKIT_REASON_NOT_AN_ARCHIVE, ArchiveIssue::NoEndRecord);
    case EndStatus::ReadFailed:
        return SystemFinding();
    case EndStatus::Zip64:
        return MakeFinding(PARCELKIT_REASON_ZIP64, ArchiveIssue::Zip64);
    case EndStatus::TooManyEntries:
        return MakeFinding(PARCELKIT_REASON_ENTRY_COUNT, ArchiveIssue::EntryCount, {},
                           end.zip64Count);
    case EndStatus::Damaged:
        break;
    }
    return MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::Damaged);
}

// What a central header says that a package cannot hold.
Failure CheckCentralFields(const CentralHeader& h, const std::string& name,
                           const std::vector<uint8_t>& centralExtra) {
    if (DefersToZip64(h) || h.diskNumberStart == kZip64Count ||
        HasExtraBlock(centralExtra, kZip64ExtraId))
        return MakeFinding(PARCELKIT_REASON_ZIP64, ArchiveIssue::Zip64, name);
    if ((h.flags & (kFlagEncrypted | kFlagStrongEncryption)) || h.method == kMethodAesEncrypted)
        return MakeFinding(PARCELKIT_REASON_ENCRYPTED, ArchiveIssue::Encrypted, name, h.method);
    if (!IsReadableMethod(h.method))
        return MakeFinding(PARCELKIT_REASON_UNSUPPORTED_METHOD, ArchiveIssue::UnsupportedMethod,
                           name, h.method);
    if (h.nameLength > kMaxNameLength)
        return MakeFinding(PARCELKIT_REASON_NAME_TOO_LONG, ArchiveIssue::NameTooLong, name,
                           h.nameLength);
    const uint8_t host = uint8_t(h.versionMadeBy >> 8);
    if ((host == kHostUnix || host == kHostMac) &&
        ((h.externalAttributes >> 16) & kModeTypeMask) == kModeSymbolicLink)
        return MakeFinding(PARCELKIT_REASON_SYMBOLIC_LINK, ArchiveIssue::SymbolicLink, name);
    return Failure{};
}

// A data descriptor after the entry data resolves the local header's open fields when it
// holds the central header's CRC-32 and sizes, with or without its signature.
Failure CheckDataDescriptor(ArchiveFile& file, const SignatureSet& signatures,
                            const RawEntry& entry) {
    uint8_t bytes[4 + kDataDescriptorSize];
    uint32_t done = 0;
    if (!file.ReadAt(entry.dataAt + entry.central.compressedSize, bytes, sizeof bytes, &done))
        return SystemFinding(entry.name);
    const CentralHeader& c = entry.central;
    const auto holds = [&](const uint8_t* d) {
        return GetU32(d) == c.crc32 && GetU32(d + 4) == c.compressedSize &&
               GetU32(d + 8) == c.uncompressedSize;
    };
    const bool resolved =
        (done == sizeof bytes && MatchesSignature(signatures, kSlotDataDescriptor, bytes) &&
         holds(bytes + 4)) ||
        (done >= kDataDescriptorSize && holds(bytes));
    return resolved
               ? Failure{}
               : MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::DataDescriptor, entry.name);
}

// Reads the local header of an entry, checks it against the central header and finds the
// entry data.
Failure ReadLocalHeader(RawArchive* archive, ReadWindow& window, RawEntry* entry) {
    ArchiveFile& file = *archive->file;
    LocalRecord local;
    if (const ArchiveResult status =
            ReadLocalRecord(file, window, archive->leading, archive->signatures, entry->central,
                            reinterpret_cast<const uint8_t*>(entry->name.data()), &local)) {
        // Sizes that defer to a ZIP64 field disagree with the central header's for that reason.
        const bool zip64 = local.header.compressedSize == kZip64Marker ||
                           local.header.uncompressedSize == kZip64Marker;
        return zip64 && status == kStatusBadArchive
                   ? MakeFinding(PARCELKIT_REASON_ZIP64, ArchiveIssue::Zip64, entry->name)
                   : StatusFinding(status, entry->name);
    }
    if (const ArchiveResult status =
            Fetch(file, window, local.extraAt, local.header.extraLength, &entry->localExtra))
        return StatusFinding(status, entry->name);
    if (HasExtraBlock(entry->localExtra, kZip64ExtraId))
        return MakeFinding(PARCELKIT_REASON_ZIP64, ArchiveIssue::Zip64, entry->name);
    entry->dataAt = local.dataAt;
    if (local.header.flags & kFlagDataDescriptor)
        return CheckDataDescriptor(file, archive->signatures, *entry);
    return Failure{};
}

// What a central directory whose headers are not the end record's count of them is: the
// headers that fill it exactly from its start are counted, and more than 65,535 of them is an
// archive with more entries than its end record can count (a count that wrapped, or one held
// at 65,535 without ZIP64 records); headers that do not fill it exactly are damage.
Failure CountMismatchFinding(RawArchive* archive, ReadWindow& central, const ArchiveEnd& end) {
    const uint64_t directoryEnd = end.directoryOffset + end.directorySize;
    uint64_t offset = end.directoryOffset;
    uint64_t headers = 0;
    while (offset < directoryEnd) {
        CentralRecord record;
        if (const ArchiveResult status =
                ReadCentralRecord(*archive->file, central, archive->leading, offset,
                                  archive->signatures, 0xFFFF, &record))
            return StatusFinding(status);
        offset += CentralRecordSize(record.header);
        ++headers;
    }
    if (offset != directoryEnd)
        return MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::Damaged);
    if (headers > kZip64Count)
        return MakeFinding(PARCELKIT_REASON_ENTRY_COUNT, ArchiveIssue::EntryCount, {}, headers);
    return MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::CountMismatch, {}, headers);
}

// Reads the central directory, one header after the other, each with its local header.
Failure ReadDirectory(RawArchive* archive, const ArchiveEnd& end) {
    ReadWindow central;
    ReadWindow local;
    if (!central.Allocate(kWindowSize) || !local.Allocate(kWindowSize))
        return MakeFinding(PARCELKIT_REASON_OUT_OF_MEMORY, ArchiveIssue::OutOfMemory);
    const uint64_t directoryEnd = end.directoryOffset + end.directorySize;
    uint64_t offset = end.directoryOffset;
    std::vector<uint8_t> centralExtra;
    for (uint32_t index = 0; index < end.entryCount; ++index) {
        if (offset >= directoryEnd)
            return CountMismatchFinding(archive, central, end);
        CentralRecord record;
        if (const ArchiveResult status =
                ReadCentralRecord(*archive->file, central, archive->leading, offset,
                                  archive->signatures, 0xFFFF, &record))
            return StatusFinding(status, {}, index + 1);
        RawEntry entry;
        entry.central = record.header;
        const CentralHeader& h = entry.central;
        if (offset + CentralRecordSize(h) > directoryEnd)
            return StatusFinding(kStatusBadArchive, {}, index + 1);
        entry.name.assign(reinterpret_cast<const char*>(record.name), h.nameLength);
        if (const ArchiveResult status =
                Fetch(*archive->file, central, record.extraAt, h.extraLength, &centralExtra))
            return StatusFinding(status, {}, index + 1);
        Failure finding = CheckCentralFields(h, entry.name, centralExtra);
        if (!finding.failed())
            finding = ReadLocalHeader(archive, local, &entry);
        if (finding.failed())
            return finding;
        // The data lies between its local header and the central directory.
        if (!DataEndsBefore(entry.dataAt, h, archive->leading + end.directoryOffset))
            return MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::DataDamaged, entry.name);
        archive->entries.push_back(std::move(entry));
        offset += CentralRecordSize(h);
    }
    // The directory holds exactly its count of headers.
    if (offset != directoryEnd)
        return CountMismatchFinding(archive, central, end);
    return Failure{};
}

Failure ReadArchive(const char* path, const SignatureSet& signatures, RawArchive* archive) {
    archive->entries.clear();
    archive->comment.clear();
    archive->path = path;
    archive->signatures = signatures;
    archive->file.reset();
    os::FileHandle opened =
        os::OpenOwnedFile(path, os::kRead, os::kShareRead, os::kOpenExisting, os::kAttrNormal);
    uint64_t size = 0;
    if (!opened || !os::GetFileSize(opened.get(), &size))
        return SystemFinding();
    if (!os::IsDiskFile(opened.get()))
        return MakeFinding(PARCELKIT_REASON_SPECIAL_FILE, ArchiveIssue::NotDiskFile);
    archive->file = std::make_unique<ArchiveFile>(std::make_unique<FileSource>(std::move(opened)));
    ArchiveEnd end;
    const Failure finding = EndFinding(ReadArchiveEnd(*archive->file, size, signatures, &end), end);
    if (finding.failed())
        return finding;
    archive->leading = end.leading;
    archive->comment = end.comment;
    return ReadDirectory(archive, end);
}

// Reads an entry's data through and checks its size and CRC-32.
Failure CheckEntryData(ArchiveFile& file, ReadWindow& window, EntryStream& stream,
                       const RawEntry& entry, std::vector<uint8_t>& out) {
    ArchiveResult status = stream.Open(entry.central, entry.dataAt);
    for (uint32_t made = 1; status == kArchiveOk && made > 0;)
        status = stream.Read(file, window, out.data(), uint32_t(out.size()), &made);
    const ArchiveResult closed = stream.Close();
    if (status == kArchiveOk)
        status = closed;
    switch (status) {
    case kArchiveOk:
        return Failure{};
    case kStatusReadFailed:
        return SystemFinding(entry.name);
    case kStatusNoMemory:
        return MakeFinding(PARCELKIT_REASON_OUT_OF_MEMORY, ArchiveIssue::OutOfMemory, entry.name);
    default:
        return MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::DataDamaged, entry.name);
    }
}

} // namespace

Failure SystemFinding(const std::string& entry, const std::string& path) {
    Failure finding =
        MakeFinding(PARCELKIT_REASON_SYSTEM, ArchiveIssue::SystemFailure, entry, 0, path);
    finding.systemError = os::LastError();
    return finding;
}

SignatureSet StandardZipSignatures() {
    return SignatureSet{{'P', 'K', 3, 4, 'P', 'K', 1, 2, 'P', 'K', 5, 6, 'P', 'K', 7, 8}};
}

SignatureSet KindSignatures(const KindInfo& kind) {
    SignatureSet set;
    SetSignatures(set, kind.kind);
    return set;
}

Failure ReadRawArchive(const char* path, const SignatureSet& signatures, RawArchive* archive) {
    Failure finding = ReadArchive(path, signatures, archive);
    if (finding.issue == ArchiveIssue::SystemFailure)
        finding.path = path;
    return finding;
}

Failure CheckRawEntryData(RawArchive& archive, Operation* operation) {
    ReadWindow window;
    std::vector<uint8_t> out;
    if (!archive.file || !window.Allocate(kWindowSize))
        return MakeFinding(PARCELKIT_REASON_OUT_OF_MEMORY, ArchiveIssue::OutOfMemory);
    out.resize(kOutputSize);
    EntryStream stream;
    for (const RawEntry& entry : archive.entries) {
        if (operation && CheckCancelled(*operation))
            return MakeFinding(PARCELKIT_REASON_CANCELLED, ArchiveIssue::Cancelled);
        Failure finding = CheckEntryData(*archive.file, window, stream, entry, out);
        if (finding.issue == ArchiveIssue::SystemFailure)
            finding.path = archive.path;
        if (finding.failed())
            return finding;
    }
    return Failure{};
}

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

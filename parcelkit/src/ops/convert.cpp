#include "ops/convert.h"

#include "core/operation.h"

#include "format/dostime.h"
#include "format/entry_names.h"
#include "format/records.h"
#include "ops/unpack.h"
#include "os/os.h"
#include "read/reader.h"
#include "write/copied_entry.h"
#include "write/writer.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace parcelkit {

namespace {

// FILETIME units from 1601-01-01 to 1970-01-01, and from 1970-01-01 to 2000-01-01.
constexpr uint64_t kUnixEpochFileTime = 11644473600ULL * kFileTimeUnitsPerSecond;
constexpr uint64_t kUnixTo2000 = 946684800ULL * kFileTimeUnitsPerSecond;

// Unix mode bits of a standard ZIP entry made on a Unix host.
constexpr uint32_t kModeOwnerWrite = 0200;
constexpr uint32_t kModeOwnerExecute = 0100;

// Extra blocks of standard ZIP archives that carry times: NTFS times (FILETIMEs, UTC) and
// the old Unix block of Info-ZIP (access and modification in Unix seconds).
constexpr uint16_t kNtfsBlockId = 0x000A;
constexpr uint16_t kNtfsTimesTag = 0x0001;
constexpr uint32_t kNtfsTimesSize = 24;
constexpr uint16_t kOldUnixBlockId = 0x5855;

// The times of an NTFS block: its attribute with tag 1 holds modification, access and
// creation times, after 4 reserved bytes.
bool NtfsTimes(const uint8_t* extra, uint32_t length, EntryTimes* times) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!FindExtraBlock(extra, length, kNtfsBlockId, &data, &size))
        return false;
    for (uint32_t at = 4; at + 4 <= size;) {
        const uint16_t tag = GetU16(data + at);
        const uint32_t tagSize = GetU16(data + at + 2);
        at += 4;
        if (tag == kNtfsTimesTag && tagSize >= kNtfsTimesSize && at + kNtfsTimesSize <= size) {
            const auto time = [&](uint32_t offset) {
                return uint64_t(GetU32(data + at + offset)) |
                       (uint64_t(GetU32(data + at + offset + 4)) << 32);
            };
            times->modification = time(0);
            times->access = time(8);
            times->creation = time(16);
            return times->modification != 0;
        }
        at += tagSize;
    }
    return false;
}

// The times of the old Unix block: access, then modification, in signed Unix seconds; the
// creation time is not recorded.
bool OldUnixTimes(const uint8_t* extra, uint32_t length, EntryTimes* times) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!FindExtraBlock(extra, length, kOldUnixBlockId, &data, &size) || size < 8)
        return false;
    const int32_t access = int32_t(GetU32(data));
    const int32_t modification = int32_t(GetU32(data + 4));
    if (modification < 0)
        return false;
    const auto fileTime = [](int32_t seconds) {
        return kUnixEpochFileTime + uint64_t(std::max(seconds, 0)) * kFileTimeUnitsPerSecond;
    };
    times->modification = fileTime(modification);
    times->access = fileTime(access);
    times->creation = times->modification;
    return true;
}

// The three times of an entry as FILETIME values from the first source it has, in the order
// that the common unzip tools follow: the extended timestamp block (counted from the epoch),
// NTFS times, the old Unix block, else the DOS date and time.
EntryTimes TimesOf(const RawEntry& entry, StampEpoch epoch) {
    const uint64_t dosTime = LocalDosTimeToFileTime(entry.central.dosDate, entry.central.dosTime,
                                                    os::TimeZoneBiasMinutes());
    const uint8_t* extra = entry.localExtra.data();
    const uint32_t length = uint32_t(entry.localExtra.size());
    EntryTimes stamped{};
    const uint8_t applied = ApplyTimestampBlock(extra, length, &stamped);
    if (applied == 0) {
        EntryTimes found{};
        if (NtfsTimes(extra, length, &found) || OldUnixTimes(extra, length, &found))
            return found;
        return EntryTimes{dosTime, dosTime, dosTime};
    }
    // The block is read as counted from 2000; a Unix stamp is 30 years earlier.
    const uint64_t shift = epoch == StampEpoch::Unix ? kUnixTo2000 : 0;
    EntryTimes times;
    times.modification =
        (applied & kTimestampModification) ? stamped.modification - shift : dosTime;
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
    const uint64_t seconds = fileTime < kUnixEpochFileTime
                                 ? 0
                                 : (fileTime - kUnixEpochFileTime) / kFileTimeUnitsPerSecond;
    return int32_t(uint32_t(std::min<uint64_t>(seconds, 0xFFFFFFFF)));
}

// True for an entry that an unpack of the converted package takes as a folder: its name ends
// in "/", or its attributes say folder in their DOS or their Unix half.
bool IsFolderEntry(const CentralHeader& header, const std::string& name) {
    return (!name.empty() && name.back() == '/') ||
           (AttributesOfExternal(header.externalAttributes) & os::kAttrDirectory);
}

// A package's external attributes for an entry of a standard ZIP archive: the DOS bits it
// carries, and from a Unix host the owner's write and execute permission.
uint32_t PackageAttributes(const CentralHeader& header, const std::string& name) {
    if (IsFolderEntry(header, name))
        return kExternalFolderEntry;
    const uint32_t external = header.externalAttributes;
    const uint8_t host = uint8_t(header.versionMadeBy >> 8);
    uint32_t attributes = kExternalUnixRegular | kExternalOwnerRead | kExternalArchive |
                          (external & (kExternalReadOnly | kExternalHidden | kExternalSystem));
    const bool unixMode = (host == kHostUnix || host == kHostMac) && (external >> 16) != 0;
    const bool writable =
        unixMode ? ((external >> 16) & kModeOwnerWrite) != 0 : !(external & kExternalReadOnly);
    if (writable)
        attributes |= kExternalOwnerWrite;
    if (unixMode && ((external >> 16) & kModeOwnerExecute))
        attributes |= kExternalOwnerExecute;
    return attributes;
}

// The entry as it goes into the output: the input's header with the output format's version,
// flags, attributes and timestamp blocks.
CopiedEntry ConvertedEntry(const RawEntry& entry, const ArchiveFormat& in, const ArchiveFormat& out,
                           const EntryTimes& times, int level) {
    const CentralHeader& source = entry.central;
    const int32_t modification = StampOf(times.modification, out.epoch);
    CopiedEntry copied;
    CentralHeader& h = copied.header;
    h = source;
    h.versionMadeBy = kVersionMadeBy;
    h.versionNeeded = kVersionNeeded;
    h.flags = source.method == kMethodDeflated ? DeflateLevelFlags(level) : 0;
    if (out.epoch == StampEpoch::Unix && IsUtf8BeyondAscii(entry.name.data(), entry.name.size()))
        h.flags |= kFlagUtf8Name;
    h.extraLength = kCentralExtraSize;
    h.commentLength = 0;
    h.diskNumberStart = 0;
    h.internalAttributes = 0;
    if (in.epoch == StampEpoch::Unix && out.epoch == StampEpoch::Year2000)
        h.externalAttributes = PackageAttributes(source, entry.name);
    copied.name = entry.name.data();
    EncodeCentralTimestamps(modification, copied.centralExtra);
    EncodeLocalTimestamps(modification, StampOf(times.access, out.epoch),
                          StampOf(times.creation, out.epoch), copied.localExtra);
    return copied;
}

// Notes a package's entry whose modification date lies outside 2000-2067, which its stamps
// hold to that range.
void NoteDateRange(Operation& operation, const RawEntry& entry, const ArchiveFormat& out,
                   const EntryTimes& times) {
    if (out.epoch != StampEpoch::Year2000)
        return;
    const DateRange range = DateRangeOf(times.modification);
    if (range != DateRange::Within)
        RecordNote(operation,
                   range == DateRange::Before2000 ? EntryNote::DatedBefore2000
                                                  : EntryNote::DatedAfter2067,
                   entry.name.c_str());
}

// The finding of a failure the writer recorded, for the entry being written (none while the
// directory is).
Failure FindingOf(Failure failure, const std::string& entry) {
    switch (failure.reason) {
    case PARCELKIT_REASON_CANCELLED:
        failure.issue = ArchiveIssue::Cancelled;
        break;
    case PARCELKIT_REASON_ARCHIVE_TOO_LARGE:
        failure.issue = ArchiveIssue::TooLarge;
        break;
    case PARCELKIT_REASON_OUT_OF_MEMORY:
        failure.issue = ArchiveIssue::OutOfMemory;
        break;
    default:
        failure.reason = PARCELKIT_REASON_SYSTEM;
        failure.issue = ArchiveIssue::SystemFailure;
    }
    failure.entry = entry;
    return failure;
}

} // namespace

bool FormatOfPath(const char* path, ArchiveFormat* format) {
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

Failure CheckEntryNames(const RawArchive& archive) {
    std::unordered_set<std::string> names;
    std::unordered_set<std::string> folders; // folder entries and every folder above an entry
    std::vector<std::pair<std::string, const RawEntry*>> files;
    for (const RawEntry& entry : archive.entries) {
        if (!StaysInsideFolder(entry.name.c_str()))
            return MakeFinding(PARCELKIT_REASON_UNSAFE_NAME, ArchiveIssue::UnsafeName, entry.name);
        std::string name = entry.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!names.insert(name).second)
            return MakeFinding(PARCELKIT_REASON_NAME_CLASH, ArchiveIssue::DuplicateName,
                               entry.name);
        const bool folder = IsFolderEntry(entry.central, name);
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        for (size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1))
            folders.insert(name.substr(0, cut));
        if (folder)
            folders.insert(name);
        else
            files.emplace_back(name, &entry);
    }
    for (const auto& file : files)
        if (folders.count(file.first) != 0)
            return MakeFinding(PARCELKIT_REASON_NAME_CLASH, ArchiveIssue::FileAndFolder,
                               file.second->name);
    return Failure{};
}

Failure WriteConvertedArchive(RawArchive& input, const ArchiveFormat& inputFormat,
                              const char* outputPath, const ArchiveFormat& outputFormat,
                              Operation* caller) {
    if (NeedsZip64(0, input.entries.size()))
        return MakeFinding(PARCELKIT_REASON_ENTRY_COUNT, ArchiveIssue::EntryCount);
    if (Failure finding = CheckEntryNames(input); finding.failed())
        return finding;
    // A reader finds the end record by its signature from the end of the file: one inside the
    // comment could be taken for it.
    const char* const endSignature =
        reinterpret_cast<const char*>(Signature(outputFormat.signatures, kSlotEndRecord));
    if (input.comment.find(std::string(endSignature, 4)) != std::string::npos)
        return MakeFinding(PARCELKIT_REASON_DAMAGED, ArchiveIssue::CommentSignature);
    Operation own;
    Operation& operation = caller ? *caller : own;
    DirectoryLayout layout;
    layout.signatures = outputFormat.signatures;
    layout.comment = input.comment;
    layout.zip64ForFullCount = outputFormat.epoch == StampEpoch::Unix;
    ArchiveWriter* writer = CreateCopyArchive(outputPath, operation, layout);
    if (!writer)
        return FindingOf(operation.failure, {});
    if (operation.observer) {
        uint64_t bytes = 0;
        for (const RawEntry& entry : input.entries)
            bytes += entry.central.uncompressedSize;
        operation.observer->TotalsKnown(input.entries.size(), bytes);
    }
    for (const RawEntry& entry : input.entries) {
        const EntryTimes times = TimesOf(entry, inputFormat.epoch);
        const CopiedEntry copied =
            ConvertedEntry(entry, inputFormat, outputFormat, times, operation.deflateLevel);
        if (AddCopiedEntry(writer, copied, *input.file, entry.dataAt, input.path.c_str()) !=
            kArchiveOk) {
            CloseArchive(writer);
            return FindingOf(operation.failure, entry.name);
        }
        NoteDateRange(operation, entry, outputFormat, times);
    }
    if (CloseArchive(writer) != kArchiveOk)
        return FindingOf(operation.failure, {});
    return Failure{};
}

} // namespace parcelkit

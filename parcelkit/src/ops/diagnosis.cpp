/*
 * Turns the failures the operations record into one-line texts, and looks at whole archives to say
 * what is wrong with them. FailureText chooses its text by reason and hands every reason it does
 * not list to DamageText, which chooses by issue; NameProblemText chooses by name problem.
 * SurveyArchive reads an archive with the signatures an unpack tries and, when none fits, tries
 * the other kinds and then standard ZIP so it can say what the file is. DiagnoseArchive adds the
 * name and data checks, ArchiveDiagnosis gives their text, and BadEntryMessage prefers that text
 * over the reader's bare result.
 */
#include "ops/diagnosis.h"

#include "format/display_text.h"
#include "format/entry_names.h"
#include "format/format.h"
#include "ops/folders.h"
#include "ops/open_as_unpacked.h"
#include "ops/unpack.h"
#include "os/os.h"
#include "read/reader.h"

#include <string>

namespace parcelkit {

namespace {

// Why a name cannot be stored or unpacked as it stands.
std::string NameProblemText(const Failure& f) {
    // The last two cases are about a file about to be packed, not an entry, so they quote its path
    // instead.
    const std::string entry = "entry " + Quoted(DisplayName(f.entry));
    switch (f.nameProblem) {
    case NameProblem::ForbiddenCharacter:
        return entry + ": its name holds a character Windows does not allow in names "
                       "(? * < > \" | : or a control character)";
    case NameProblem::DeviceName:
        return entry + ": its name is a Windows device name (CON, PRN, AUX, NUL, COM1-9, "
                       "LPT1-9, CONIN$, CONOUT$), which no file can have";
    case NameProblem::TrailingDotOrSpace:
        return entry + ": its name ends a part in a dot or space, which Windows drops";
    case NameProblem::SameName:
        // os::kWindowsNames picks which comparison rule the text names.
        return entry + ": it lands on the same file or folder as entry " +
               Quoted(DisplayName(f.otherEntry)) +
               (os::kWindowsNames ? ", as Windows compares names (without regard to case, "
                                    "trailing dots and spaces dropped)"
                                  : ", as this file system compares names");
    case NameProblem::BackslashInName:
        return Quoted(f.path) + ": its name holds \"\\\", which archives read as a folder "
                                "separator; rename it to pack it";
    case NameProblem::LeavesFolder:
        return Quoted(f.path) + ": its name begins like a drive (\"C:\"), which archives "
                                "read as a place outside the folder; rename it to pack it";
    case NameProblem::None:
        break;
    }
    // NameProblem::None, or a value outside the enum, ends up at this general line.
    return entry + ": its name cannot be used here";
}

std::string EntryText(const Failure& f) {
    return "entry " + Quoted(DisplayName(f.entry));
}

} // namespace

const char* KindName(int kind) {
    const KindInfo* info = KindByNumber(kind);
    return info ? info->name : "unknown";
}

// Damage, unsupported content, other kinds, unsafe or reserved names and PARCELKIT_REASON_NONE are
// not among these, so they count as the archive's fault.
bool IsWorkFailure(parcelkit_reason reason) {
    switch (reason) {
    case PARCELKIT_REASON_SYSTEM:
    case PARCELKIT_REASON_ENTRY_COUNT:
    case PARCELKIT_REASON_FILE_TOO_LARGE:
    case PARCELKIT_REASON_ARCHIVE_TOO_LARGE:
    case PARCELKIT_REASON_NAME_TOO_LONG:
    case PARCELKIT_REASON_SPECIAL_FILE:
    case PARCELKIT_REASON_INSIDE_DESTINATION:
    case PARCELKIT_REASON_OUT_OF_MEMORY:
    case PARCELKIT_REASON_NOT_A_FOLDER:
    case PARCELKIT_REASON_CANCELLED:
    case PARCELKIT_REASON_NAME_NOT_HELD:
    case PARCELKIT_REASON_LINK_LOOP:
    case PARCELKIT_REASON_FOLDER_BUSY:
        return true;
    default:
        return false;
    }
}

namespace {

// Which limit a name or path of `length` bytes passed. Where a host path may be as long as a
// stored name (Windows) the two read as one; elsewhere a length below the system's limit can
// only be a stored name's.
std::string NameTooLongText(uint32_t length) {
    // When the host's limit is no longer than a stored name's, the length cannot tell which limit
    // was hit. Otherwise, with a host limit of 4096 for example, a length of 300 can only be a
    // stored name's.
    if (os::kMaxHostPath <= kMaxPath)
        return "the name or path reaches 260 bytes, the format's limit";
    if (length < os::kMaxHostPath)
        return "the stored name reaches 260 bytes, the format's limit";
    // ReachesPathLimit supplies " reaches N bytes", so this reads "the path reaches N bytes, the
    // system's limit".
    return "the path" + ReachesPathLimit() + ", the system's limit";
}

} // namespace

std::string ReachesPathLimit() {
    return " reaches " + std::to_string(os::kMaxHostPath) + " bytes";
}

namespace {

// What damaged records or data say: `f.issue` chooses among the kinds of damage; a failure the
// reader recorded is damaged data when it names an entry, else damaged records.
std::string DamageText(const Failure& f) {
    switch (f.issue) {
    case ArchiveIssue::CommentSignature:
        return "its archive comment holds the signature of the output's end record, which a "
               "reader would take for the end of the archive";
    case ArchiveIssue::ReadBackFailed:
        return "the converted archive did not read back as it was written" +
               (f.entry.empty() ? std::string() : " (at " + EntryText(f) + ")");
    case ArchiveIssue::CountMismatch:
        return "its end record's entry count disagrees with its central directory, which holds " +
               std::to_string(f.value) + (f.value == 1 ? " header" : " headers");
    case ArchiveIssue::DataDescriptor:
        return EntryText(f) + ": its data descriptor does not match its central header";
    case ArchiveIssue::NoEndRecord:
        return "no end record was found";
    case ArchiveIssue::NotStandardZip:
        return "it is not a standard ZIP archive: no end record was found";
    case ArchiveIssue::FileAndFolder:
        return EntryText(f) + " is a file, while another entry makes it a folder; an unpack "
                              "cannot restore both";
    case ArchiveIssue::DuplicateName:
        return EntryText(f) + " is there twice; an unpack would restore only one of them";
    // An issue of None with an entry name is counted as damaged data; without one, it drops to the
    // general texts below.
    case ArchiveIssue::None:
        if (f.entry.empty())
            break;
        [[fallthrough]];
    case ArchiveIssue::DataDamaged:
        return EntryText(f) + ": its data is damaged (it does not inflate, or its size or "
                              "CRC-32 is wrong)";
    default:
        break;
    }
    // Issues not listed also end here: a nonzero value gives the central directory's entry number,
    // otherwise the presence of an entry name chooses between the end record and the local header.
    if (f.value)
        return "the central directory is damaged at entry " + std::to_string(f.value);
    return f.entry.empty() ? "its end record or central directory is damaged"
                           : EntryText(f) + ": its local header does not match its central "
                                            "header";
}

} // namespace

std::string FailureText(const Failure& f) {
    // A failure of the whole-archive look (f.issue set) speaks of the archive; one of the
    // operations names the entry it met it at.
    const bool finding = f.issue != ArchiveIssue::None;
    // Left empty when the failure names no entry, so the cases below can append it
    // unconditionally.
    const std::string entry =
        f.entry.empty() ? std::string() : " (entry " + Quoted(DisplayName(f.entry)) + ")";
    switch (f.reason) {
    case PARCELKIT_REASON_NONE:
        return "no failure recorded";
    case PARCELKIT_REASON_SYSTEM:
        // A finding leaves out the entry suffix, since it speaks of the archive as a whole.
        return Quoted(f.path) + ": " + os::SystemErrorText(f.systemError) +
               (finding ? std::string() : entry);
    case PARCELKIT_REASON_ENTRY_COUNT:
        if (finding)
            return "it holds " + std::to_string(f.value) +
                   " entries; a package holds at most 65,535 entries";
        return "an archive holds at most 65,535 entries" + entry;
    case PARCELKIT_REASON_FILE_TOO_LARGE:
        return Quoted(f.path) +
               " has 4,294,967,295 bytes or more; an archive holds files of up to 4,294,967,294";
    case PARCELKIT_REASON_NAME_NOT_HELD:
        return NameProblemText(f);
    case PARCELKIT_REASON_ARCHIVE_TOO_LARGE:
        if (finding)
            return "the converted archive would reach 4 GiB, the format's limit";
        return "the archive would reach 4 GiB, the format's limit" + entry;
    case PARCELKIT_REASON_NAME_TOO_LONG:
        if (finding)
            return EntryText(f) + " has a name of " + std::to_string(f.value) +
                   " bytes; a package holds names of up to 259 bytes";
        return Quoted(f.path) + ": " + NameTooLongText(uint32_t(f.value)) + entry;
    case PARCELKIT_REASON_SPECIAL_FILE:
        if (finding)
            return "it is not a regular file (a pipe, a device or another special file)";
        return Quoted(f.path) + " is a FIFO, socket or device, which cannot be packed";
    case PARCELKIT_REASON_INSIDE_DESTINATION:
        return Quoted(f.path) +
               " lies inside the folder it would be unpacked into, which unpacking clears";
    case PARCELKIT_REASON_OUT_OF_MEMORY:
        if (finding)
            return "not enough memory to read it" +
                   (f.entry.empty() ? std::string() : " (at " + EntryText(f) + ")");
        return "not enough memory for the compressor or decompressor" + entry;
    case PARCELKIT_REASON_NOT_A_FOLDER:
        return Quoted(f.path) + " is not a folder";
    case PARCELKIT_REASON_RESERVED_NAME:
        return "the archive holds an entry named like the work files of parcelkit (\".~pk\" and "
               "two hex digits)" +
               entry;
    case PARCELKIT_REASON_CANCELLED:
        return "interrupted";
    case PARCELKIT_REASON_FOLDER_BUSY:
        return Quoted(f.path) + " is in use by another " + f.otherOperation +
               " into it, which did not finish in time; one unpack or extract at a time per folder";
    case PARCELKIT_REASON_LINK_LOOP:
        return Quoted(f.path) + " leads back into a folder above it (a link loop), which "
                                "would never end";
    case PARCELKIT_REASON_UNSUPPORTED_METHOD:
        return EntryText(f) + " is compressed with " + CompressionMethodName(uint16_t(f.value)) +
               "; packages hold only stored and deflate entries";
    case PARCELKIT_REASON_ENCRYPTED:
        // The value holds the entry's compression method; only kMethodAesEncrypted adds the AES
        // note.
        return EntryText(f) + " is encrypted" + (f.value == kMethodAesEncrypted ? " (AES)" : "") +
               "; packages hold no encrypted entries";
    case PARCELKIT_REASON_ZIP64:
        return f.entry.empty() ? "it is a ZIP64 archive, which a package cannot be"
                               : EntryText(f) + " has ZIP64 fields, which a package cannot hold";
    case PARCELKIT_REASON_UNSAFE_NAME:
        return EntryText(f) + ": its name leads outside the folder it would be unpacked into";
    case PARCELKIT_REASON_STANDARD_ZIP:
        return "this is a standard ZIP archive, not a package";
    case PARCELKIT_REASON_SYMBOLIC_LINK:
        return EntryText(f) + " is a symbolic link, which a package cannot hold";
    case PARCELKIT_REASON_OTHER_KIND: {
        // The value holds a kind number from SurveyArchive; an unknown number gives "unknown" and
        // "?".
        const KindInfo* kind = KindByNumber(int32_t(f.value));
        return std::string("it is a ") + KindName(int(f.value)) + " archive, whose extension is " +
               (kind ? kind->extension : "?");
    }
    default:
        // Every reason not listed above, the damage reasons among them, gets its text from the
        // issue.
        return DamageText(f);
    }
}

// The kind the path names comes first (it may be null), then the fallback kind. The first read
// that finds an end record ends the survey, success or not, and its result is left in `raw`.
Failure SurveyArchive(const std::string& archive, RawArchive* raw) {
    const KindInfo* fallback = &FallbackKind();
    const KindInfo* first = KindAsUnpacked(archive.c_str());
    Failure finding = MakeFinding(PARCELKIT_REASON_NOT_AN_ARCHIVE, ArchiveIssue::NoEndRecord);
    for (const KindInfo* kind : {first, fallback}) {
        if (!kind)
            continue;
        finding = ReadRawArchive(archive.c_str(), KindSignatures(*kind), raw);
        if (finding.issue != ArchiveIssue::NoEndRecord)
            return finding;
    }
    if (finding.issue != ArchiveIssue::NoEndRecord)
        return finding;
    // Not of the kinds an unpack tries: another kind's archive under a wrong extension, or a
    // standard ZIP archive.
    RawArchive other;
    // Later reads go into `other`, so `raw` is not overwritten. A read that fails in the system
    // does not count as a match, and a match returns the kind's number for FailureText.
    for (const KindInfo& kind : kKinds) {
        if (&kind == first || &kind == fallback)
            continue;
        const Failure found = ReadRawArchive(archive.c_str(), KindSignatures(kind), &other);
        if (found.issue != ArchiveIssue::NoEndRecord &&
            found.issue != ArchiveIssue::SystemFailure) {
            return MakeFinding(PARCELKIT_REASON_OTHER_KIND, ArchiveIssue::OtherKind, {},
                               uint64_t(kind.kind));
        }
    }
    // Standard ZIP is tried last, after every package kind.
    const Failure zip = ReadRawArchive(archive.c_str(), StandardZipSignatures(), &other);
    if (zip.issue != ArchiveIssue::NoEndRecord && zip.issue != ArchiveIssue::SystemFailure)
        return MakeFinding(PARCELKIT_REASON_STANDARD_ZIP, ArchiveIssue::StandardZip);
    // What returns here is the fallback kind's NoEndRecord result.
    return finding;
}

Failure DiagnoseArchive(const std::string& archive) {
    RawArchive raw;
    Failure finding = SurveyArchive(archive, &raw);
    if (finding.failed())
        return finding;
    // The first name that leads outside the folder is reported; the data check runs only when
    // every name passes.
    for (const RawEntry& entry : raw.entries)
        if (!StaysInsideFolder(entry.name.c_str()))
            return MakeFinding(PARCELKIT_REASON_UNSAFE_NAME, ArchiveIssue::UnsafeName, entry.name);
    return CheckRawEntryData(raw);
}

std::string ArchiveDiagnosis(const std::string& archive) {
    const Failure finding = DiagnoseArchive(archive);
    return finding.failed() ? FailureText(finding) : std::string();
}

// A folder is answered before any open is tried. *missing becomes true only for FileNotFound, so a
// folder or any other error leaves it false.
std::string OpenProblem(const std::string& path, bool* missing) {
    *missing = false;
    if (IsFolder(path.c_str()))
        return "it is a folder";
    if (os::OpenOwnedFile(path.c_str(), os::kRead, os::kShareRead, os::kOpenExisting, 0))
        return {};
    const os::SystemError error = os::LastError();
    *missing = error == os::Error::FileNotFound;
    return os::SystemErrorText(error);
}

std::string EntryProblem(ArchiveResult result) {
    switch (result) {
    case kArchiveOk:
        return "good";
    case kArchiveIoFailed:
        return "its data is damaged (CRC-32 mismatch, bad deflate data or data cut short) or "
               "cannot be read";
    case kArchiveHeaderMismatch:
        return "its local header does not match its central header, or its headers cannot be "
               "read";
    case kArchiveExtraUnreadable:
        return "its local extra field cannot be read";
    default:
        return "the reader answered " + std::to_string(result);
    }
}

bool BadEntryMessage(const std::string& archive, ArchiveReader* handle, int32_t index,
                     ArchiveResult result, std::string* message, bool lookAtRecords) {
    // The look at all records names what the reader only sees as a mismatch: an entry's
    // compression method, its encryption, ZIP64 fields.
    const std::string diagnosis = lookAtRecords && result == kArchiveHeaderMismatch
                                      ? ArchiveDiagnosis(archive)
                                      : std::string();
    char name[kMaxPath];
    // When the name cannot be read, the one-based number is given instead: index 4 reads "from
    // entry 5 on". False tells the caller that later entries cannot be reached either.
    if (GetEntryName(handle, index, name) != kArchiveOk) {
        *message = Quoted(archive) + ": " +
                   (diagnosis.empty() ? "the central directory cannot be read from entry " +
                                            std::to_string(index + 1) + " on"
                                      : diagnosis);
        return false;
    }
    const std::string entry = "entry " + Quoted(DisplayName(name));
    *message = Quoted(archive) + ": " +
               (diagnosis.rfind(entry, 0) == 0 ? diagnosis : entry + ": " + EntryProblem(result));
    return true;
}

} // namespace parcelkit

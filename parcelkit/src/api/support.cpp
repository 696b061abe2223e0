/*
 * Implements what the extended C API's functions share. ReadOptions turns the caller's options, of
 * any version, into a full set with zero defaults, and Configure points an Operation at them: its
 * thread count, its cancel flag, and a ProgressBridge that turns the operation's progress into
 * calls of the caller's callbacks. After the work, Record, RecordRequestCode and KeepOutcome fill
 * the caller's parcelkit_failure. Only the first failure recorded is kept, so callers record the
 * most precise cause first. The static asserts pin the public constants to the inner ones, and the
 * first options version to its layout, so values are passed through without translation.
 */
#include "api/support.h"

#include "api/run_request.h"
#include "format/display_text.h"
#include "format/format.h"
#include "ops/diagnosis.h"
#include "ops/folders.h"
#include "os/os.h"

#include <cstddef>
#include <cstring>

namespace parcelkit::api {

namespace {

// The size of the options' first version, fixed for good: later versions add fields after
// it and give them their defaults when a caller's `size` stops short of them. The layout of
// the first version's fields may never change either.
constexpr size_t kFirstOptionsSize = PARCELKIT_OPTIONS_SIZE_1;
// Callers built against the first version pass this size, so pointers and the other fields must
// keep their places on both 64-bit and 32-bit builds.
static_assert(kFirstOptionsSize == (sizeof(void*) == 8 ? 56 : 36),
              "the first version of parcelkit_options changed its layout");
// The callback fields start at byte 16 on every build, which a caller of the first version relies
// on.
static_assert(offsetof(parcelkit_options, progress) == 16, "the options' first fields moved");

// The public constants are the inner ones, so that codes and bits pass through unchanged.
static_assert(PARCELKIT_OK == kResultOk && PARCELKIT_FAILED == kResultFailed &&
                  PARCELKIT_BAD_KIND == kResultBadKind &&
                  PARCELKIT_BAD_EXTENSION == kResultBadExtension &&
                  PARCELKIT_ARCHIVE_MISSING == kResultArchiveMissing &&
                  PARCELKIT_FOLDER_MISSING == kResultFolderMissing &&
                  PARCELKIT_KIND_MISMATCH == kResultKindMismatch,
              "the public result codes differ from the inner ones");
// Attribute bits given to or read from callers are the system's own bits, with no mapping between
// them.
static_assert(PARCELKIT_ATTR_READONLY == os::kAttrReadOnly &&
                  PARCELKIT_ATTR_HIDDEN == os::kAttrHidden &&
                  PARCELKIT_ATTR_SYSTEM == os::kAttrSystem &&
                  PARCELKIT_ATTR_DIRECTORY == os::kAttrDirectory &&
                  PARCELKIT_ATTR_ARCHIVE == os::kAttrArchive &&
                  PARCELKIT_ATTR_NORMAL == os::kAttrNormal,
              "the public attribute bits differ from the inner ones");
// The kind numbers the caller passes go straight into the request checks as ints.
static_assert(PARCELKIT_KIND_RELEASE == int(PackageKind::Release) &&
                  PARCELKIT_KIND_PACKAGE == int(PackageKind::Package) &&
                  PARCELKIT_KIND_PATTERN == int(PackageKind::Pattern),
              "the public kinds differ from the inner ones");

// Why a path of a request did not resolve (result code 1 of the checks): the current folder,
// which a relative path needs, cannot be had (it was deleted, say), or the path made absolute
// reaches the system's path limit (os::kMaxHostPath), or it is empty. The first of the two paths
// that fails is named.
void RecordUnresolvedPath(parcelkit_failure* failure, const std::string& archive,
                          const std::string& folder) {
    // The current folder is read once, and its error is taken at once, before later calls can
    // replace the system's last error.
    char current[os::kMaxHostPath];
    const uint32_t length = os::GetCurrentFolder(current, os::kMaxHostPath);
    const os::SystemError currentError = os::LastError();
    // The base needs room for the separator and the terminator, so a current folder whose length
    // is kMaxHostPath - 1 counts as not available, just as one that cannot be had.
    const bool haveBase = length > 0 && length + 1 < os::kMaxHostPath;
    const std::string base = haveBase ? std::string(current, length) + os::kSeparator : "";
    // The archive is checked before the folder, and the first one found at fault ends the search.
    for (const std::string* named : {&archive, &folder}) {
        const std::string& path = *named;
        if (path.empty()) {
            Record(failure, PARCELKIT_REASON_BAD_ARGUMENT,
                   std::string(named == &archive ? "the archive" : "the folder") +
                       " path is empty; the current folder is named \".\"");
            return;
        }
        char resolved[os::kMaxHostPath];
        // The path is resolved again the way CheckRequest resolves it; if it resolves, this path
        // is not the cause.
        if (os::AbsolutePath(haveBase ? base.c_str() : nullptr, path.c_str(), resolved,
                             os::kMaxHostPath))
            continue;
        std::string whole(path.size() + 2, '\0');
        // With no base, only a path that is already absolute resolves, which tells the two
        // remaining cases apart.
        const bool absolute = os::AbsolutePath(nullptr, path.c_str(), &whole[0], whole.size());
        // The system error is passed only when the folder could not be read (length 0); a folder
        // path that is too long has no error to report.
        if (!absolute && !haveBase) {
            Record(failure, PARCELKIT_REASON_SYSTEM,
                   Quoted(path) + " is relative, and the current folder cannot be had" +
                       (length == 0 ? " (it may have been deleted)" : " (its path is too long)"),
                   path, {}, length == 0 ? currentError.code : 0);
            return;
        }
        // For example, a relative path of 70 bytes after a base of 200 bytes reaches 270 bytes.
        const size_t reached = absolute ? std::strlen(whole.c_str()) : base.size() + path.size();
        Record(failure, PARCELKIT_REASON_NAME_TOO_LONG,
               Quoted(path) + ReachesPathLimit() + " once made absolute (" +
                   std::to_string(reached) + " bytes)",
               path, {}, 0, reached);
        return;
    }
    // Reached when both paths resolve on this second look, as when the current folder changed
    // since the checks.
    Record(failure, PARCELKIT_REASON_BAD_ARGUMENT, "a path of the request does not resolve");
}

} // namespace

// Every field the caller does not supply stays zero, which is its default.
bool ReadOptions(const parcelkit_options* options, parcelkit_options* out) {
    std::memset(out, 0, sizeof *out);
    out->size = sizeof *out;
    if (!options)
        return true;
    if (options->size < kFirstOptionsSize)
        return false;
    // A caller of a newer version with a larger struct is cut to the fields known here. An older,
    // smaller one fills only its prefix: given 56 bytes, say, with 64 here, the last 8 stay zero.
    std::memcpy(out, options, std::min<size_t>(options->size, sizeof *out));
    // The memcpy replaced size with the caller's value, so it is set back to this struct's own
    // size.
    out->size = sizeof *out;
    return true;
}

void ProgressBridge::EntryStarted(const char* name) {
    // The entry count and the name stay as the running state that every later callback reports.
    ++entries_;
    name_ = name;
    Tell();
}

void ProgressBridge::DataProcessed(uint32_t bytes) {
    bytes_ += bytes;
    Tell();
}

void ProgressBridge::Tell() const {
    // The work stops at its next look at the flag, which may lie a few blocks or, with
    // threads, a few finished entries ahead: the caller hears of none of them.
    const bool cancelled = options_.cancel && options_.cancel->set.load(std::memory_order_relaxed);
    if (options_.progress && !cancelled)
        options_.progress(options_.progress_user, entries_, bytes_, name_.c_str());
}

// The totals are passed on even after a cancel; with no totals callback they are dropped.
void ProgressBridge::TotalsKnown(uint64_t entries, uint64_t bytes) {
    if (options_.totals)
        options_.totals(options_.progress_user, entries, bytes);
}

int KindFor(const parcelkit_options& options, const std::string& archive) {
    // A kind of 0 means none was given, so the archive's extension decides.
    if (options.kind)
        return options.kind;
    const KindInfo* named = KindOfPath(archive.c_str());
    return int((named ? named : kKinds)->kind);
}

std::string JoinKinds(const char* KindInfo::*field, const char* last) {
    std::string text;
    // KindInNumberOrder gives null past the last kind, which ends the loop. Looking one kind ahead
    // picks the separator: with three kinds, ", " comes before the second and `last` before the
    // third; with two, only `last` is used.
    for (size_t i = 0; const KindInfo* kind = KindInNumberOrder(i); ++i) {
        if (i > 0)
            text += KindInNumberOrder(i + 1) ? ", " : last;
        text += kind->*field;
    }
    return text;
}

void Configure(Operation& operation, const parcelkit_options& options, ProgressBridge& bridge) {
    operation.threads = options.threads;
    // The bridge and the options must outlive the operation's work, which keeps pointers to both;
    // cancel points at the caller's own atomic flag.
    operation.observer = &bridge;
    operation.cancel = options.cancel ? &options.cancel->set : nullptr;
}

void Clear(parcelkit_failure* failure) {
    if (failure)
        *failure = parcelkit_failure{};
}

void Record(parcelkit_failure* failure, parcelkit_reason reason, const std::string& text,
            const std::string& path, const std::string& entry, uint32_t systemError,
            uint64_t value) {
    // The text is set only when Keep accepts the failure, so the text always describes the failure
    // that was kept.
    if (failure &&
        failure->failure.Keep(MakeFailure(reason, path.c_str(), entry.c_str(), systemError, value)))
        failure->text = text;
}

void Record(parcelkit_failure* failure, const Failure& found, const std::string& what) {
    if (failure && failure->failure.Keep(found))
        failure->text = what + FailureText(found);
}

void RecordRequestCode(parcelkit_failure* failure, int code, const std::string& archive,
                       const std::string& folder, int kind) {
    switch (code) {
    // Code 1 from the checks means a path did not resolve; its cause is worked out again here.
    case kResultFailed:
        RecordUnresolvedPath(failure, archive, folder);
        return;
    case kResultBadKind:
        Record(failure, PARCELKIT_REASON_BAD_REQUEST,
               "the kind " + std::to_string(kind) + " is neither " +
                   JoinKinds(&KindInfo::name, " nor "));
        return;
    case kResultBadExtension:
        Record(failure, PARCELKIT_REASON_BAD_REQUEST,
               Quoted(archive) + ": an archive's extension must be " +
                   JoinKinds(&KindInfo::extension, " or "),
               archive);
        return;
    case kResultArchiveMissing:
        Record(failure, PARCELKIT_REASON_BAD_REQUEST, Quoted(archive) + ": no such archive",
               archive);
        return;
    case kResultFolderMissing: {
        uint32_t attributes = 0;
        // A device is treated like a folder here, so the "is a file" text is not given for one.
        const bool file = ItemAt(folder.c_str(), &attributes) &&
                          !(attributes & (os::kAttrDirectory | os::kAttrDevice));
        Record(failure, PARCELKIT_REASON_BAD_REQUEST,
               Quoted(folder) + (file ? " is a file, not a folder; pack takes a folder"
                                      : ": no such folder to pack"),
               folder);
        return;
    }
    case kResultKindMismatch: {
        // A kind number with no table entry is named "unknown", with "?" as its extension.
        const KindInfo* info = KindByNumber(kind);
        Record(failure, PARCELKIT_REASON_BAD_REQUEST,
               Quoted(archive) + ": the extension does not match the kind " +
                   (info ? info->name : "unknown") + " (" + (info ? info->extension : "?") + ")",
               archive);
        return;
    }
    // Codes with no case of their own, such as a bad direction (3), are reported only by their
    // number.
    default:
        Record(failure, PARCELKIT_REASON_BAD_REQUEST,
               "the request was refused with code " + std::to_string(code));
        return;
    }
}

void TellTotals(parcelkit_reader& reader, const std::vector<int32_t>* indexes) {
    if (!reader.options.totals)
        return;
    uint64_t bytes = 0;
    // An entry whose GetEntry fails is still counted, but adds no bytes.
    const size_t count = indexes ? indexes->size() : reader.count;
    for (size_t i = 0; i < count; ++i) {
        EntryInfo info;
        if (GetEntry(reader.handle, indexes ? (*indexes)[i] : int32_t(i), &info) == kArchiveOk)
            bytes += info.uncompressedSize;
    }
    reader.bridge.TotalsKnown(count, bytes);
}

void KeepOutcome(parcelkit_failure* failure, const Outcome& outcome) {
    if (!failure)
        return;
    // The held files replace what the record had, while the notes are appended.
    failure->held = outcome.heldFiles;
    for (const NotedEntry& noted : outcome.notes) {
        // SizeChanged keeps this default; the two date notes replace it.
        int kind = PARCELKIT_NOTE_SIZE_CHANGED;
        switch (noted.note) {
        case EntryNote::DatedBefore2000:
            kind = PARCELKIT_NOTE_DATED_BEFORE_2000;
            break;
        case EntryNote::DatedAfter2067:
            kind = PARCELKIT_NOTE_DATED_AFTER_2067;
            break;
        case EntryNote::SizeChanged:
            break;
        }
        failure->notes.emplace_back(kind, noted.entry);
    }
}

} // namespace parcelkit::api

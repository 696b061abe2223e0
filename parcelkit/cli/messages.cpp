#include "messages.h"

#include "entry.h"
#include "entry_names.h"
#include "format.h"
#include "open_as_unpacked.h"
#include "text.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace parcelkit::cli {

namespace {

bool IsFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::string FailureMessage(const RequestPaths& r) {
    switch (r.command) {
    case Command::Pack: {
        std::string message = Quoted(r.folder) + " could not be packed into " + Quoted(r.archive) +
                              ": a file or folder could not be read, or the archive could not "
                              "be written";
        if (!r.lastEntry.empty())
            message += " (entry begun last: " + Quoted(r.lastEntry) + ")";
        return message;
    }
    case Command::Unpack:
        return Quoted(r.archive) + " could not be unpacked into " + Quoted(r.folder) +
               ": it is not a readable archive of its kind, an entry is damaged or names a place "
               "outside the folder, or a file could not be written ('parcelkit test' names "
               "damaged entries)";
    default:
        return Quoted(r.archive) + " is not a readable archive of its kind";
    }
}

} // namespace

std::string ResultMessage(int code, const RequestPaths& r) {
    switch (code) {
    case kResultFailed:
        return FailureMessage(r);
    case kResultBadOperation:
        return "the library rejected the operation: it is neither pack nor unpack";
    case kResultBadKind:
        return "the library rejected the kind: it is neither release, package nor pattern";
    case kResultBadExtension:
        return Quoted(r.archive) + ": an archive's extension must be .rel, .pkg or .pat";
    case kResultArchiveMissing:
        return Quoted(r.archive) + ": no such archive";
    case kResultFolderMissing:
        return Quoted(r.folder) + (IsFile(r.folder)
                                       ? " is a file, not a folder; pack takes a folder"
                                       : ": no such folder to pack");
    case kResultKindMismatch: {
        const KindInfo* kind = KindByNumber(r.kind);
        return Quoted(r.archive) + ": the extension does not match the kind " + KindName(r.kind) +
               " (" + (kind ? kind->extension : "?") + ")";
    }
    default:
        return "the library answered the unknown result code " + std::to_string(code);
    }
}

void ReportError(Command command, const std::string& message) {
    std::fprintf(stderr, "parcelkit: %s: %s\n", CommandName(command), message.c_str());
}

namespace {

struct NoteTexts {
    int note; // PARCELKIT_NOTE_*
    const char* one;   // for an entry named before it
    const char* count; // after "N entries", "1 entry"
    const char* countOne;
};

const NoteTexts kNoteTexts[] = {
    {PARCELKIT_NOTE_DATED_BEFORE_2000, " is dated before 2000 and is stored as 2000-01-01",
     " dated before 2000 are stored as 2000-01-01", " dated before 2000 is stored as 2000-01-01"},
    {PARCELKIT_NOTE_DATED_AFTER_2067, " is dated after 2067 and is stored as 2067-12-31",
     " dated after 2067 are stored as 2067-12-31", " dated after 2067 is stored as 2067-12-31"},
    {PARCELKIT_NOTE_SIZE_CHANGED, " changed size while it was read and is stored as read",
     " changed size while they were read and are stored as read",
     " changed size while it was read and is stored as read"},
};

} // namespace

void ReportNotes(Command command, const parcelkit_failure* record, bool verbose) {
    for (const NoteTexts& texts : kNoteTexts) {
        uint64_t count = 0;
        for (size_t i = 0; i < parcelkit_failure_note_count(record); ++i) {
            const char* entry = "";
            if (parcelkit_failure_note(record, i, &entry) != texts.note)
                continue;
            ++count;
            if (verbose)
                ReportError(command, "entry " + Quoted(DisplayName(entry)) + texts.one);
        }
        if (!verbose && count > 0)
            ReportError(command, EntriesText(count) + (count == 1 ? texts.countOne : texts.count));
    }
}

} // namespace parcelkit::cli

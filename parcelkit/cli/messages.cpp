/*
 * Formats the tool's stderr lines as "parcelkit: COMMAND: message", adds a hint to the library's
 * failure text for some reasons, and reports entries stored otherwise than found, either per entry
 * or as one count per note kind.
 */
#include "messages.h"

#include "text.h"

#include <cstdio>

namespace parcelkit::cli {

void ReportError(Command command, const std::string& message) {
    std::fprintf(stderr, "parcelkit: %s: %s\n", CommandName(command), message.c_str());
}

std::string FailureMessage(Command command, const parcelkit_failure* failure) {
    const std::string text = parcelkit_failure_text(failure);
    switch (parcelkit_failure_reason(failure)) {
    case PARCELKIT_REASON_STANDARD_ZIP:
        return text + "; `parcelkit convert` turns it into a package";
    case PARCELKIT_REASON_DAMAGED:
        // The hint about damaged entries is added only for unpack; every other command gets the
        // library's text unchanged.
        return command == Command::Unpack ? text + " ('parcelkit test' names damaged entries)"
                                          : text;
    default:
        return text;
    }
}

namespace {

struct NoteTexts {
    int note;          // PARCELKIT_NOTE_*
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
    // Scanning the whole note list once per row of kNoteTexts groups the output by note kind, in
    // the table's order rather than the record's; a note number absent from the table is never
    // reported.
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
        // With exactly one matching entry countOne is chosen, so the line is EntriesText(1)
        // followed by " dated before 2000 is stored as 2000-01-01".
        if (!verbose && count > 0)
            ReportError(command, EntriesText(count) + (count == 1 ? texts.countOne : texts.count));
    }
}

} // namespace parcelkit::cli

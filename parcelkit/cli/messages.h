// The one-line explanations the tool gives on stderr.
#pragma once

#include "archive.h"
#include "operation.h"
#include "options.h"
#include "raw_archive.h"

#include <string>
#include <vector>

namespace parcelkit::cli {

// What a request was about, for its messages.
struct RequestPaths {
    Command command;
    std::string archive;
    std::string folder;    // pack and unpack
    int kind;              // the kind asked for, 1 to 3
    std::string lastEntry; // the entry begun last, when the work failed
};

// The line for a result code of DoZipOrUnZip (list and test answer the same codes for the
// same problems), naming the path concerned. Not for 0.
std::string ResultMessage(int code, const RequestPaths& request);

// What is wrong with an entry, from the result of GetEntry or TestEntry.
std::string EntryProblem(ArchiveResult result);

// What a finding about an archive says, naming the entry and the reason; for SystemFailure
// the path and the system's reason.
std::string FindingText(const ArchiveFinding& finding);

// What the failure detail of an operation says: the path or entry and the system's reason,
// or the format's limit that was hit.
std::string FailureDetailText(const FailureDetail& failure);

// True for the reasons that concern the files worked with rather than the archive's records:
// a system call's failure or a limit of the format.
bool IsWorkFailure(FailureReason reason);

// A look at all records of the archive with the signatures an unpack tries, in its order,
// into `raw`; a file that holds none of them but is a standard ZIP archive is named as one.
ArchiveFinding SurveyArchive(const std::string& archive, RawArchive* raw);

// Why the archive cannot be read as an unpack reads it, from a look at all its records:
// a standard ZIP archive, ZIP64, an encrypted entry, a compression method other than stored
// and deflate, damaged records or data, a name that leads outside the folder. Empty when
// the look finds nothing wrong.
std::string ArchiveDiagnosis(const std::string& archive);

// Writes "parcelkit: COMMAND: message" to stderr.
void ReportError(Command command, const std::string& message);

// Tells on stderr of the entries stored otherwise than found: with `verbose` a line per
// entry, else a line per kind of note with the count of its entries.
void ReportNotes(Command command, const std::vector<NotedEntry>& notes, bool verbose);

} // namespace parcelkit::cli

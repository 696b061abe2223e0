// What is wrong with an archive or a failed operation, in words: a look at all the records of
// an archive, and the one-line texts of the failure kinds the operations record.
#pragma once

#include "core/archive_result.h"
#include "core/operation.h"
#include "read/raw_archive.h"

#include <string>

namespace parcelkit {

// The name of a package kind by its number, "unknown" for another number.
const char* KindName(int kind);

// What a failure says, in one line: the path or entry and the system's reason, the format's
// limit that was hit, or what the whole-archive look found wrong with the archive.
std::string FailureText(const Failure& failure);

// " reaches N bytes", N being the bytes a path of this system may not reach (os::kMaxHostPath).
std::string ReachesPathLimit();

// True for the reasons that concern the files worked with rather than the archive's records:
// a system call's failure or a limit of the format.
bool IsWorkFailure(parcelkit_reason reason);

// A look at all records of the archive with the signatures an unpack tries, in its order,
// into `raw`; a file that holds none of them but is a standard ZIP archive is named as one.
Failure SurveyArchive(const std::string& archive, RawArchive* raw);

// What a look at all records of the archive finds wrong with it as an unpack reads it (see
// ArchiveDiagnosis); no failure when nothing.
Failure DiagnoseArchive(const std::string& archive);

// Why the archive cannot be read as an unpack reads it, from a look at all its records:
// a standard ZIP archive, ZIP64, an encrypted entry, a compression method other than stored
// and deflate, damaged records or data, a name that leads outside the folder. Empty when
// the look finds nothing wrong.
std::string ArchiveDiagnosis(const std::string& archive);

// Why the file cannot be opened for reading, in the system's words ("it is a folder" for a
// folder); empty when it can. *missing tells whether nothing exists at the path.
std::string OpenProblem(const std::string& path, bool* missing);

// What is wrong with an entry, from the result of GetEntry or TestEntry.
std::string EntryProblem(ArchiveResult result);

// The line that says entry `index` is bad, with its name and what `result` says of it.
// False when the central directory cannot be read as far as the entry: no entry from there
// on can be reached, which the line says instead.
// `lookAtRecords` false leaves out the look at all records of the file at `archive`, for an
// archive that is no file.
bool BadEntryMessage(const std::string& archive, ArchiveReader* handle, int32_t index,
                     ArchiveResult result, std::string* message, bool lookAtRecords = true);

} // namespace parcelkit

// The one-line explanations the tool gives on stderr.
#pragma once

#include "archive.h"
#include "diagnosis.h"
#include "operation.h"
#include "options.h"
#include "parcelkit_api.h"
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

// Writes "parcelkit: COMMAND: message" to stderr.
void ReportError(Command command, const std::string& message);

// Tells on stderr of the entries stored otherwise than found: with `verbose` a line per
// entry, else a line per kind of note with the count of its entries.
void ReportNotes(Command command, const parcelkit_failure* record, bool verbose);

} // namespace parcelkit::cli

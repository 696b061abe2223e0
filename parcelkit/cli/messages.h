// The lines the tool writes on stderr.
#pragma once

#include "options.h"
#include "parcelkit_api.h"

#include <string>

namespace parcelkit::cli {

// Writes "parcelkit: COMMAND: message" to stderr.
void ReportError(Command command, const std::string& message);

// The failure's text with the tool's own hint where one helps: which command to run next.
std::string FailureMessage(Command command, const parcelkit_failure* failure);

// Tells on stderr of the entries stored otherwise than found: with `verbose` a line per
// entry, else a line per kind of note with the count of its entries.
void ReportNotes(Command command, const parcelkit_failure* record, bool verbose);

} // namespace parcelkit::cli

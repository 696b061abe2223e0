// Interrupts of the tool: SIGINT and SIGTERM (on Windows, Ctrl+C and Ctrl+Break) set the flag
// that the running operation looks at between entries and between blocks of data. The
// operation then stops and cleans up as after any other failure, and the command says
// "interrupted" and exits 130 (SIGINT) or 143 (SIGTERM, Ctrl+Break).
#pragma once

#include "options.h"

#include "parcelkit_api.h"

namespace parcelkit::cli {

// Exit statuses after an interrupt: 128 and the signal's number, as shells report them.
constexpr int kExitInterrupted = 130; // SIGINT, Ctrl+C
constexpr int kExitTerminated = 143;  // SIGTERM, Ctrl+Break

// From now on the interrupts set the flag instead of ending the process.
void CatchInterrupts();

// The flag, for the options of the library's calls; null before CatchInterrupts.
parcelkit_cancel* InterruptCancel();

// Says "interrupted" for the command and gives the exit status of the first interrupt that
// arrived. For a command whose work has stopped because of it.
int ReportInterrupted(Command command);

} // namespace parcelkit::cli

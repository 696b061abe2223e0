// The questions the tool asks of the terminal itself.
#pragma once

#include <cstddef>

namespace parcelkit::cli {

// True when the standard error stream is a terminal that shows a progress line.
bool StandardErrorIsTerminal();

// The width of the terminal that standard error shows, in columns: asked of the terminal,
// else from COLUMNS, else 80; never below 20.
size_t TerminalColumns();

} // namespace parcelkit::cli

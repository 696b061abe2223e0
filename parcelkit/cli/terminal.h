// The one question the tool asks of the platform itself.
#pragma once

namespace parcelkit::cli {

// True when the standard error stream is a terminal that shows a progress line.
bool StandardErrorIsTerminal();

} // namespace parcelkit::cli

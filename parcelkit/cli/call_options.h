// The library's options for a command of the tool.
#pragma once

#include "options.h"
#include "parcelkit_api.h"
#include "progress_meter.h"

namespace parcelkit::cli {

// The options of a call for `invocation`: its kind and threads, the interrupt's cancel flag,
// and `meter` as the progress callback.
parcelkit_options CallOptions(const Invocation& invocation, ProgressMeter& meter);

} // namespace parcelkit::cli

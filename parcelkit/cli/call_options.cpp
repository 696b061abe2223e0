/*
 * Fills parcelkit_options from an invocation, with progress routed to the meter and cancellation
 * to the interrupt flag.
 */
#include "call_options.h"

#include "interrupt.h"

namespace parcelkit::cli {

parcelkit_options CallOptions(const Invocation& invocation, ProgressMeter& meter) {
    parcelkit_options options{};
    options.size = sizeof options;
    options.kind = invocation.kind;
    options.threads = invocation.threads;
    options.progress = &ProgressMeter::Hear;
    options.progress_user = &meter;
    options.totals = &ProgressMeter::HearTotals;
    options.cancel = InterruptCancel();
    return options;
}

} // namespace parcelkit::cli

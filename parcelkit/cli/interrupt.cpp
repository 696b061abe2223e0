#include "interrupt.h"
#include "messages.h"

#include <atomic>
#include <csignal>

namespace parcelkit::cli {

namespace {

// Lock-free atomics are the only shared state a signal handler may touch.
std::atomic<int> gExitStatus{0};
// The flag handed to the library's calls; made before the handlers are set.
std::atomic<parcelkit_cancel*> gCancel{nullptr};
static_assert(std::atomic<int>::is_always_lock_free,
              "the interrupt flag is set from a signal handler");

extern "C" void OnInterrupt(int signal) {
    int none = 0;
    gExitStatus.compare_exchange_strong(none,
                                        signal == SIGINT ? kExitInterrupted : kExitTerminated);
    parcelkit_cancel_set(gCancel.load());
#ifdef _WIN32
    // The C runtime puts the default action back before it calls a handler; a second Ctrl+C
    // must not end the process before the clean-up is through.
    std::signal(signal, OnInterrupt);
#endif
}

} // namespace

void CatchInterrupts() {
    if (!gCancel.load())
        gCancel.store(parcelkit_cancel_new());
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
#ifdef SIGBREAK
    std::signal(SIGBREAK, OnInterrupt); // Ctrl+Break
#endif
}

parcelkit_cancel* InterruptCancel() {
    return gCancel.load();
}

int ReportInterrupted(Command command) {
    ReportError(command, "interrupted");
    const int status = gExitStatus.load();
    return status ? status : kExitInterrupted;
}

} // namespace parcelkit::cli

/*
 * Chooses the threads an operation uses from a requested count, then an environment text, then the
 * machine's cores, holding each to kMaxThreads.
 */
#include "ops/threads.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace parcelkit {

unsigned ParseThreadCount(const char* text) {
    if (!text || !*text)
        return 0;
    unsigned count = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return 0;
        // Holding the count to kMaxThreads + 1 after each digit keeps long numbers from
        // overflowing: "123" goes 1, 9, 9 and ends as 8.
        count = std::min(count * 10 + unsigned(*c - '0'), kMaxThreads + 1);
    }
    return std::min(count, kMaxThreads);
}

unsigned ChooseThreadCount(unsigned requested, const char* environmentText, unsigned cores) {
    if (requested)
        return std::min(requested, kMaxThreads);
    if (const unsigned asked = ParseThreadCount(environmentText))
        return asked;
    return std::clamp(cores, 1u, kMaxThreads);
}

unsigned ThreadCount(unsigned requested) {
    return ChooseThreadCount(requested, std::getenv(kThreadsVariable),
                             std::thread::hardware_concurrency());
}

} // namespace parcelkit

/*
 * Holds the free-space limit and the frozen clock that the platform layers consult. Grant lets
 * bytes that overwrite the file through for free, and takes growth from the shared budget in a
 * compare-exchange loop.
 */
#include "os/os_faults.h"
#include "os/os.h"

#include <algorithm>

namespace parcelkit::os {

namespace faults {

std::atomic<int64_t> gFreeSpace{-1};
std::atomic<uint64_t> gFrozenClock{0};

uint32_t Grant(uint64_t position, uint64_t size, uint32_t count) {
    // For example, position 8, size 10 and count 5 give within 2 and growth 3; with 1 byte free, 3
    // bytes are granted.
    const uint64_t within = position < size ? std::min<uint64_t>(size - position, count) : 0;
    const uint64_t growth = count - within;
    int64_t free = gFreeSpace.load();
    uint64_t granted = 0;
    do {
        if (free < 0) // the limit was lifted meanwhile
            return count;
        granted = std::min(growth, uint64_t(free));
    } while (!gFreeSpace.compare_exchange_weak(free, free - int64_t(granted)));
    return uint32_t(within + granted);
}

} // namespace faults

void SetFreeSpaceLimit(int64_t bytes) {
    // Any negative value becomes -1, meaning no limit.
    faults::gFreeSpace.store(bytes < 0 ? -1 : bytes);
}

void FreezeClock(uint64_t fileTime) {
    faults::gFrozenClock = fileTime;
}

} // namespace parcelkit::os

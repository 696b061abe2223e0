// The free-space limit of SetFreeSpaceLimit and the time of FreezeClock, kept here for both
// platform implementations, which ask the limit before every write while one is set and the
// time whenever they read the clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace parcelkit::os::faults {

// The bytes the disk still takes, or a negative value for no limit. Writes of any thread
// share it, as they share a disk.
extern std::atomic<int64_t> gFreeSpace;

inline bool LimitSet() {
    return gFreeSpace.load(std::memory_order_relaxed) >= 0;
}

// How many of `count` bytes written at `position` into a file of `size` bytes fit: the part
// within the file's size needs no space, the growth takes what is left. Uses that space up,
// atomically, so that concurrent writes never take the same bytes.
uint32_t Grant(uint64_t position, uint64_t size, uint32_t count);

// The time of FreezeClock, or 0 when the clock runs.
extern std::atomic<uint64_t> gFrozenClock;

} // namespace parcelkit::os::faults

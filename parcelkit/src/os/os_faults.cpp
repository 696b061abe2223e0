#include "os/os_faults.h"
#include "os/os.h"

#include <algorithm>

namespace parcelkit::os {

namespace faults {

int64_t gFreeSpace = -1;

uint32_t Grant(uint64_t position, uint64_t size, uint32_t count) {
    const uint64_t within = position < size ? std::min<uint64_t>(size - position, count) : 0;
    const uint64_t growth = count - within;
    const uint64_t free = uint64_t(std::max<int64_t>(gFreeSpace, 0));
    const uint64_t granted = std::min(growth, free);
    gFreeSpace -= int64_t(granted);
    return uint32_t(within + granted);
}

} // namespace faults

void SetFreeSpaceLimit(int64_t bytes) {
    faults::gFreeSpace = bytes < 0 ? -1 : bytes;
}

} // namespace parcelkit::os

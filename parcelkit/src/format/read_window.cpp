#include "format/read_window.h"

#include <algorithm>
#include <new>

namespace parcelkit {

bool ReadWindow::Allocate(uint32_t capacity) {
    bytes_.reset(new (std::nothrow) uint8_t[capacity]);
    capacity_ = bytes_ ? capacity : 0;
    length_ = 0;
    knownEnd_ = UINT64_MAX;
    return bytes_ != nullptr;
}

namespace {

// What a window reads when it jumps to a position away from its bytes: enough for a record
// and its name, not a whole window that the next jump would throw away.
constexpr uint32_t kJumpReadSize = 4096;

} // namespace

bool ReadWindow::Refill(ArchiveFile& file, uint64_t position, uint32_t count, uint32_t needed) {
    if (position + needed > knownEnd_) {
        readFailed_ = false;
        return false;
    }
    // Reads that go on from the window's bytes fill all of it; a jump reads what it needs.
    const bool onward = length_ == 0 || (position >= start_ && position <= start_ + length_);
    const uint32_t size = onward ? capacity_ : std::min(capacity_, std::max(count, kJumpReadSize));
    start_ = position;
    length_ = 0;
    readFailed_ = !file.ReadAt(position, bytes_.get(), size, &length_);
    if (!readFailed_ && length_ < size)
        knownEnd_ = position + length_;
    return !readFailed_;
}

const uint8_t* ReadWindow::Fetch(ArchiveFile& file, uint64_t position, uint32_t count) {
    if (count > capacity_)
        return nullptr;
    if (!Holds(position, count) && (!Refill(file, position, count, count) || length_ < count))
        return nullptr;
    return bytes_.get() + (position - start_);
}

const uint8_t* ReadWindow::FetchSome(ArchiveFile& file, uint64_t position, uint32_t count,
                                     uint32_t* available) {
    *available = 0;
    if (count == 0 || (!Holds(position, 1) && (!Refill(file, position, count, 1) || length_ == 0)))
        return nullptr;
    const uint32_t offset = uint32_t(position - start_);
    *available = std::min(count, length_ - offset);
    return bytes_.get() + offset;
}

} // namespace parcelkit

// A block of memory for an entry's data prepared away from the writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace parcelkit {

// Blocks from this size on come straight from the system.
constexpr size_t kPagedSize = size_t(64) << 10;

// The memory a block of `size` bytes takes: the paged size's steps from kPagedSize on.
inline size_t PagedFootprint(size_t size) {
    return size >= kPagedSize ? (size + kPagedSize - 1) / kPagedSize * kPagedSize : size;
}

// Small blocks come from the heap; larger ones straight from the system, in whole steps of
// the paged size (kPagedSize), so that what a pack frees goes back at once, whichever thread
// frees it. The heap would keep large blocks freed on one thread for the thread that
// allocated them, and a pack's memory would grow past what it holds.
class DataBlock {
  public:
    DataBlock() = default;
    ~DataBlock() { Release(); }
    DataBlock(DataBlock&& other) noexcept;
    DataBlock& operator=(DataBlock&& other) noexcept;
    DataBlock(const DataBlock&) = delete;
    DataBlock& operator=(const DataBlock&) = delete;

    // Holds at least `size` bytes in place of what the block held; false, with the block
    // empty, when no memory can be had.
    bool Allocate(size_t size);
    uint8_t* get() const { return data_; }
    // The bytes the block holds.
    size_t size() const { return size_; }

  private:
    void Release();

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace parcelkit

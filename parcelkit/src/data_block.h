// A block of memory for an entry's data prepared away from the writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace parcelkit {

// Small blocks come from the heap; larger ones straight from the system, so that what a pack
// frees goes back at once, whichever thread frees it. The heap would keep large blocks freed
// on one thread for the thread that allocated them, and a pack's memory would grow past what
// it holds.
class DataBlock {
  public:
    DataBlock() = default;
    ~DataBlock() { Release(); }
    DataBlock(DataBlock&& other) noexcept;
    DataBlock& operator=(DataBlock&& other) noexcept;
    DataBlock(const DataBlock&) = delete;
    DataBlock& operator=(const DataBlock&) = delete;

    // Holds `size` bytes in place of what the block held; false, with the block empty, when
    // no memory can be had.
    bool Allocate(size_t size);
    uint8_t* get() const { return data_; }

  private:
    void Release();

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace parcelkit

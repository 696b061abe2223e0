/*
 * Allocates a block's memory from the heap when small and from the system pages when large, and
 * frees it by the same size test; moves hand the memory over and leave the source empty.
 */
#include "write/data_block.h"

#include "os/os.h"

#include <new>
#include <utility>

namespace parcelkit {

DataBlock::DataBlock(DataBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

DataBlock& DataBlock::operator=(DataBlock&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool DataBlock::Allocate(size_t size) {
    Release();
    // Rounds large sizes up to whole paged steps: 100,000 bytes becomes 131,072 (two steps of
    // 65,536).
    size = PagedFootprint(size);
    data_ = size >= kPagedSize ? static_cast<uint8_t*>(os::AllocatePages(size))
                               : new (std::nothrow) uint8_t[size];
    size_ = data_ ? size : 0;
    return data_ != nullptr;
}

void DataBlock::Release() {
    if (!data_)
        return;
    // size_ holds the rounded size, so this test picks the same source the memory came from.
    if (size_ >= kPagedSize)
        os::FreePages(data_, size_);
    else
        delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

} // namespace parcelkit

// An archive's file as the source of its bytes. It remembers where the file's read position
// stands, so that a read following the previous one needs no positioning.
#pragma once

#include "format/read_window.h"
#include "os/os.h"

#include <cstdint>
#include <utility>

namespace parcelkit {

class FileSource final : public ByteSource {
  public:
    explicit FileSource(os::FileHandle file) : file_(std::move(file)) {}

    // False when positioning or reading fails.
    bool ReadAt(uint64_t position, uint8_t* out, uint32_t count, uint32_t* done) override;

  private:
    os::FileHandle file_;
    uint64_t position_ = 0;
    bool positionKnown_ = false;
};

} // namespace parcelkit

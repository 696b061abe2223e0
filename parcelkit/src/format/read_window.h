// Reads of the archive's bytes at given positions, wherever they come from: a window keeps a
// run of the bytes, so that neighbouring records and data cost one read call; a jump away from
// the bytes it holds reads only a few, so that reading entries out of order does not read
// whole windows. A read that comes up short has found the end of the bytes: bytes asked for
// beyond it are refused without reading again.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace parcelkit {

// The bytes of an archive: its file (read/file_source.h), the caller's memory or reads.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `count` bytes at `position`; *done receives the number read, fewer only at
    // the end of the bytes. False when the read fails.
    virtual bool ReadAt(uint64_t position, uint8_t* out, uint32_t count, uint32_t* done) = 0;
};

// The archive being read: a source it owns, or one that outlives it.
class ArchiveFile {
  public:
    explicit ArchiveFile(std::unique_ptr<ByteSource> source)
        : owned_(std::move(source)), source_(owned_.get()) {}
    explicit ArchiveFile(ByteSource& source) : source_(&source) {}

    // Reads up to `count` bytes at `position`; *done receives the number read, fewer only at
    // the end of the bytes. False when the read fails.
    bool ReadAt(uint64_t position, uint8_t* out, uint32_t count, uint32_t* done) {
        *done = 0;
        return source_->ReadAt(position, out, count, done);
    }

  private:
    std::unique_ptr<ByteSource> owned_;
    ByteSource* source_;
};

class ReadWindow {
  public:
    // False when the memory cannot be had.
    bool Allocate(uint32_t capacity);

    // The `count` bytes at `position` (count at most the capacity), or null when they cannot
    // all be read: a failed read, or bytes beyond the end of the file. A window reads one
    // archive's bytes throughout its life.
    const uint8_t* Fetch(ArchiveFile& file, uint64_t position, uint32_t count);

    // Between 1 and `count` bytes at `position`, their number in *available; null when not
    // even one can be read.
    const uint8_t* FetchSome(ArchiveFile& file, uint64_t position, uint32_t count,
                             uint32_t* available);

    // True when the last refill failed to read, rather than reaching the end of the file.
    bool ReadFailed() const { return readFailed_; }

  private:
    bool Holds(uint64_t position, uint32_t count) const {
        return position >= start_ && position - start_ + count <= length_;
    }
    // Reads from `position` on; false, without reading, when the `needed` bytes there lie
    // beyond the end a short read found.
    bool Refill(ArchiveFile& file, uint64_t position, uint32_t count, uint32_t needed);

    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t capacity_ = 0;
    uint64_t start_ = 0;
    uint32_t length_ = 0;
    bool readFailed_ = false;
    uint64_t knownEnd_ = UINT64_MAX; // the end of the bytes, once a read has found it
};

} // namespace parcelkit

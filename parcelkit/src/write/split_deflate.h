// Deflating entry data: the raw deflate stream of an entry, and large files deflated in
// blocks that several threads can compress at once.
//
// A file larger than kSplitThreshold is cut at every kSplitBlockSize bytes. Each block is
// deflated on its own, primed with the last 32 KiB before it as a preset dictionary, and
// ends with a sync flush, which byte-aligns the stream; the last block finishes it. The
// blocks, back to back, are one raw deflate stream that any inflater reads, and each block's
// bytes depend only on the file's bytes: whichever thread compresses a block, the entry is
// the same.
#pragma once

#include "core/operation.h"
#include "core/progress.h"
#include "os/os.h"
#include "write/data_block.h"

#include <zlib.h>

#include <cstdint>

namespace parcelkit {

// Bytes per block of a split file, and the size above which a file is split.
constexpr uint32_t kSplitBlockSize = uint32_t(1) << 20;
constexpr uint64_t kSplitThreshold = uint64_t(4) << 20;
// The preset dictionary of a block: the most a 32 KiB window can reach back.
constexpr uint32_t kDictionarySize = 32768;
// A block's input: the dictionary, the block's data and one byte beyond it, which tells
// whether the block is the file's last.
constexpr uint32_t kBlockInputSize = kDictionarySize + kSplitBlockSize + 1;

// The read buffer of a compressor, and the step in which data goes to the archive.
constexpr uint32_t kBufferSize = 16384;

// True when a file of this size (as found when it is opened) is deflated in blocks.
inline bool IsSplit(uint64_t size) {
    return size > kSplitThreshold;
}

// A raw deflate stream at the given level with a 32 KiB window and the default strategy, with
// the buffer that feeds it. It is set up once and reset for each entry or block, which gives the
// same stream as a fresh one without setting up its state again.
struct Compressor {
    const int level; // the operation's deflate level
    z_stream stream{};
    bool ready = false;
    uint8_t input[kBufferSize];

    explicit Compressor(int level) : level(level) {}
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor();

    // Sets the stream up, or resets it; false for want of memory.
    bool Start();
};

// Where compressed data goes: the archive, or memory.
class DataSink {
  public:
    // Free room for data, at least one byte; null when nothing more fits.
    virtual uint8_t* Room(uint32_t* size) = 0;
    // `count` bytes were placed at the start of the room last given.
    virtual bool Commit(uint32_t count) = 0;

  protected:
    ~DataSink() = default;
};

// A memory block of a fixed capacity.
class MemorySink final : public DataSink {
  public:
    MemorySink(uint8_t* data, uint32_t capacity) : data_(data), capacity_(capacity) {}
    uint8_t* Room(uint32_t* size) override;
    bool Commit(uint32_t count) override;
    uint32_t used() const { return used_; }

  private:
    uint8_t* data_;
    uint32_t capacity_;
    uint32_t used_ = 0;
};

// The most bytes the deflate stream of a file of `size` bytes takes (split when IsSplit);
// `compressor` must have been started.
uint64_t DeflatedBound(Compressor& compressor, uint64_t size);

// The memory one block of a split file takes.
uint64_t SplitBlockMemory(Compressor& compressor);

// One block of a split file: the dictionary, then the block's data in `input`; once it is
// compressed, its bytes in `output` and the CRC-32 of its data.
struct DeflateBlock {
    DataBlock input;         // kBlockInputSize bytes
    uint32_t dictionary = 0; // bytes of the file before the block, at the start of `input`
    uint32_t length = 0;     // bytes of the block's data after them
    bool last = false;       // the block ends the file
    DataBlock output;        // room for the most any block's compressed bytes take
    uint32_t outputSize = 0; // the compressed bytes it holds
    uint32_t crc = 0;
    // Set by the thread that compressed the block, under the lock of the threads that share
    // it (BlockHelpers).
    bool done = false;
    bool compressed = false; // done, and without failure
};

// Compresses the block's data into its output, in one call with room for all of it, and
// notes the CRC-32 of the data. False when the compressor fails.
bool CompressBlock(Compressor& compressor, DeflateBlock& block);

// Threads beside the writer that compress blocks of a split file. The writer hands each
// block over as it is read and waits for them in order; the blocks' memory counts in the
// memory that the threads share.
class BlockHelpers {
  public:
    // The threads that compress blocks, the writer's own included.
    virtual unsigned Threads() const = 0;
    // Counts `bytes` of block memory against the shared budget; false when they do not fit,
    // unless `anyway`.
    virtual bool Reserve(uint64_t bytes, bool anyway) = 0;
    virtual void Release(uint64_t bytes) = 0;
    // Queues the block for the next free thread.
    virtual void Hand(DeflateBlock* block) = 0;
    // Returns once the block handed over is done; meanwhile the caller compresses queued
    // blocks itself with `compressor`. True when the block was compressed.
    virtual bool Wait(DeflateBlock* block, Compressor& compressor) = 0;

  protected:
    ~BlockHelpers() = default;
};

enum class SplitOutcome {
    Done,
    Failed,      // a read, the compressor or the sink failed, or the data reached 4 GiB
    OutOfMemory, // no memory for a block
};

// Reads the opened source to its end in blocks and writes their deflate stream to `sink`:
// compressed here one after another, or, with helpers, on their threads too. `bytesRead`
// and `crc` receive what was read (the observer, when there is one, is told of each block).
// Before each block it looks at the operation's cancel flag, and fails once it is set.
SplitOutcome DeflateSplit(Compressor& compressor, os::File* source, DataSink& sink,
                          BlockHelpers* helpers, const Operation& operation,
                          ProgressObserver* observer, uint64_t* bytesRead, uint32_t* crc);

} // namespace parcelkit

#include "write/split_deflate.h"

#include "format/format.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

namespace parcelkit {

namespace {

constexpr int kDeflateWindowBits = -15; // raw deflate, 32 KiB window
constexpr int kDeflateMemoryLevel = 8;
// What a block's sync flush adds to the bound of its data: an empty stored block, at most
// 3 bits, 7 bits of padding and 4 bytes; rounded up.
constexpr uint32_t kFlushBytes = 8;

uint32_t BlockOutputBound(Compressor& compressor) {
    return uint32_t(deflateBound(&compressor.stream, kSplitBlockSize)) + kFlushBytes;
}

// Reads the next block of the file into `block`, after the block `previous` (null for the
// first; it may be `block` itself): its last 32 KiB become the dictionary and the byte read
// beyond it the first of the data. False when a read fails.
bool ReadBlock(os::File* file, const DeflateBlock* previous, DeflateBlock& block) {
    uint8_t* const input = block.input.get();
    uint32_t dictionary = 0;
    uint32_t carried = 0;
    if (previous) {
        const uint8_t* end = previous->input.get() + previous->dictionary + previous->length;
        dictionary = kDictionarySize;
        carried = 1;
        // The byte beyond the previous block goes with the copy.
        std::memmove(input, end - kDictionarySize, kDictionarySize + 1);
    }
    uint32_t read = 0;
    if (!os::ReadFile(file, input + dictionary + carried, kSplitBlockSize + 1 - carried, &read))
        return false;
    const uint32_t total = carried + read;
    block.dictionary = dictionary;
    block.length = std::min(total, kSplitBlockSize);
    block.last = total <= kSplitBlockSize;
    block.done = block.compressed = false;
    return true;
}

// The blocks of one split file, and the memory they count for with helpers.
class BlockSet {
  public:
    BlockSet(BlockHelpers* helpers, Compressor& compressor)
        : helpers_(helpers), outputSize_(BlockOutputBound(compressor)),
          memory_(SplitBlockMemory(compressor)) {}
    ~BlockSet() {
        if (helpers_ && !all_.empty())
            helpers_->Release(memory_ * all_.size());
    }
    BlockSet(const BlockSet&) = delete;
    BlockSet& operator=(const BlockSet&) = delete;

    // A block to read into: a free one, or a new one when its memory fits (the first one
    // always). Null when none can be had now.
    DeflateBlock* Take() {
        if (!free_.empty()) {
            DeflateBlock* block = free_.back();
            free_.pop_back();
            return block;
        }
        if (helpers_ && !helpers_->Reserve(memory_, all_.empty()))
            return nullptr;
        std::unique_ptr<DeflateBlock> block(new (std::nothrow) DeflateBlock);
        bool ok =
            block && block->input.Allocate(kBlockInputSize) && block->output.Allocate(outputSize_);
        if (ok) {
            try {
                free_.reserve(all_.size() + 1); // so that giving a block back never fails
                all_.push_back(std::move(block));
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
        if (!ok) {
            if (helpers_)
                helpers_->Release(memory_);
            return nullptr;
        }
        return all_.back().get();
    }
    void Give(DeflateBlock* block) { free_.push_back(block); }

  private:
    BlockHelpers* const helpers_;
    const uint32_t outputSize_;
    const uint64_t memory_; // of one block
    std::vector<std::unique_ptr<DeflateBlock>> all_;
    std::vector<DeflateBlock*> free_;
};

// Counts a block read from the source.
bool CountRead(const DeflateBlock& block, ProgressObserver* observer, uint64_t* bytesRead) {
    *bytesRead += block.length;
    if (observer)
        observer->DataProcessed(block.length);
    return *bytesRead <= kMaxArchiveSize;
}

// Appends a compressed block to the sink.
bool Emit(const DeflateBlock& block, DataSink& sink) {
    for (uint32_t done = 0; done < block.outputSize;) {
        uint32_t room = 0;
        uint8_t* at = sink.Room(&room);
        if (!at)
            return false;
        const uint32_t piece = std::min(room, block.outputSize - done);
        std::memcpy(at, block.output.get() + done, piece);
        if (!sink.Commit(piece))
            return false;
        done += piece;
    }
    return true;
}

} // namespace

Compressor::~Compressor() {
    if (ready)
        deflateEnd(&stream);
}

bool Compressor::Start() {
    if (ready)
        return deflateReset(&stream) == Z_OK;
    stream = z_stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, kDeflateWindowBits, kDeflateMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    ready = true;
    return true;
}

uint8_t* MemorySink::Room(uint32_t* size) {
    *size = capacity_ - used_;
    return used_ < capacity_ ? data_ + used_ : nullptr;
}

bool MemorySink::Commit(uint32_t count) {
    used_ += count;
    return true;
}

uint64_t DeflatedBound(Compressor& compressor, uint64_t size) {
    if (!IsSplit(size))
        return deflateBound(&compressor.stream, uLong(size));
    const uint64_t blocks = size / kSplitBlockSize;
    const uint32_t rest = uint32_t(size % kSplitBlockSize);
    return blocks * BlockOutputBound(compressor) +
           (rest ? deflateBound(&compressor.stream, rest) + kFlushBytes : 0);
}

uint64_t SplitBlockMemory(Compressor& compressor) {
    return PagedFootprint(kBlockInputSize) + PagedFootprint(BlockOutputBound(compressor));
}

bool CompressBlock(Compressor& compressor, DeflateBlock& block) {
    block.outputSize = 0;
    if (!compressor.Start())
        return false;
    z_stream& s = compressor.stream;
    const uint8_t* data = block.input.get() + block.dictionary;
    if (block.dictionary && deflateSetDictionary(&s, block.input.get(), block.dictionary) != Z_OK)
        return false;
    block.crc = uint32_t(crc32(0, data, block.length));
    // One call with room for all of the output: a sync flush that ends with the room full
    // would put another flush marker in the next call, and the bytes would depend on the room.
    s.next_in = const_cast<uint8_t*>(data);
    s.avail_in = block.length;
    s.next_out = block.output.get();
    s.avail_out = uInt(block.output.size());
    const int status = deflate(&s, block.last ? Z_FINISH : Z_SYNC_FLUSH);
    block.outputSize = uint32_t(block.output.size() - s.avail_out);
    return s.avail_in == 0 && s.avail_out > 0 &&
           (block.last ? status == Z_STREAM_END : status == Z_OK);
}

SplitOutcome DeflateSplit(Compressor& compressor, os::File* source, DataSink& sink,
                          BlockHelpers* helpers, const Operation& operation,
                          ProgressObserver* observer, uint64_t* bytesRead, uint32_t* crc) {
    *bytesRead = 0;
    *crc = 0;
    if (!compressor.Start())
        return SplitOutcome::OutOfMemory;
    BlockSet blocks(helpers, compressor);
    // Blocks read and not yet written, in order. With helpers the writer reads one more than
    // there are threads, so that none waits for work, and compresses blocks itself while it
    // waits for the first.
    std::deque<DeflateBlock*> flight;
    const size_t most = helpers ? size_t(helpers->Threads()) + 1 : 1;
    const DeflateBlock* previous = nullptr;
    bool ok = true;
    bool outOfMemory = false;
    bool readAll = false;
    while (ok) {
        while (ok && !readAll && flight.size() < most) {
            if (CancelRequested(operation)) {
                ok = false;
                break;
            }
            DeflateBlock* block = blocks.Take();
            if (!block) {
                // The first block is always had, unless memory ran out.
                outOfMemory = flight.empty();
                ok = !outOfMemory;
                break;
            }
            ok = ReadBlock(source, previous, *block) && CountRead(*block, observer, bytesRead);
            if (ok) {
                try {
                    flight.push_back(block);
                } catch (const std::bad_alloc&) {
                    ok = false;
                    outOfMemory = true;
                }
            }
            if (!ok) {
                blocks.Give(block);
                break;
            }
            previous = block;
            readAll = block->last;
            if (helpers)
                helpers->Hand(block);
            else
                block->compressed = CompressBlock(compressor, *block);
        }
        if (!ok || flight.empty())
            break;
        DeflateBlock* block = flight.front();
        flight.pop_front();
        ok = (helpers ? helpers->Wait(block, compressor) : block->compressed) && Emit(*block, sink);
        *crc = uint32_t(crc32_combine(*crc, block->crc, block->length));
        blocks.Give(block);
    }
    // Blocks handed over are the helpers' until they are done.
    for (DeflateBlock* block : flight)
        if (helpers)
            helpers->Wait(block, compressor);
    return ok ? SplitOutcome::Done : outOfMemory ? SplitOutcome::OutOfMemory : SplitOutcome::Failed;
}

} // namespace parcelkit

// Threads and their lock: every field of PackPipeline::Shared but the two set before the
// workers start (archive, limits) and `threads` (set before any block is handed over) is
// read and written under Shared::mutex: the window and its slots' states, the sequence
// numbers, the budget and the kept blocks, the queue of blocks and the `done` flags of the
// blocks in it, and who sleeps. A slot's name, path and prepared data belong to the thread
// that took it while it is Preparing, and to the writer once it is Prepared or ForWriter; a
// block's input and output belong to the thread that took it from the queue until it is
// done. The walk and the writer are the caller's thread alone.
#include "ops/pack_pipeline.h"

#include "write/split_deflate.h"
#include "write/writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace parcelkit {

namespace {

// How far the walk may run ahead of the writer, in entries.
constexpr size_t kWindowEntries = 1024;
// A sleeping worker is woken once this many files wait for one: waking a thread for each small
// file would cost more than compressing it.
constexpr uint64_t kWakeBatch = 16;
// A worker claims up to this many waiting entries at once, in order, so that it goes back to
// the queue only once for a run of small files. A claimed file no worker has started yet is
// still Waiting: the writer may take it when its turn comes.
constexpr uint64_t kClaimBatch = 32;
// A file whose data takes at most this much is prepared at once and counted in the budget
// when it is done, which saves a turn at the lock: each thread holds at most one such file
// beyond the budget. Larger files wait for their memory first.
constexpr uint64_t kSmallPrepared = kPagedSize;
// Blocks of written entries kept for the files after them, so that their memory is not
// handed back to the system and faulted in again page by page: at most this many, within the
// budget together with the prepared data (they give way to it).
constexpr size_t kSpareBlocks = 32;

enum class SlotState {
    Waiting,   // a file no one has taken yet
    Preparing, // a worker prepares it
    Prepared,  // its data is in memory
    ForWriter, // the writer adds it from its source: a folder, or a file left to the writer
};

struct Slot {
    std::string name;
    std::string sourcePath;
    bool folder;
    SlotState state;
    PreparedFile prepared;
    uint64_t memory = 0; // of the prepared data, counted in the budget
};

} // namespace

// The state the writer and the workers share, under `mutex`: the window of entries, the
// blocks of a large file waiting to be compressed, the memory counted and who sleeps.
struct PackPipeline::Shared final : BlockHelpers {
    Shared(ArchiveWriter* writer, const PipelineLimits& limits)
        : archive(writer), limits(limits), budget(limits.budget) {}

    ArchiveWriter* const archive;
    const PipelineLimits limits;
    std::mutex mutex;
    std::condition_variable work; // for workers: a slot to take, memory freed, or the end
    std::condition_variable done; // for the writer: a slot prepared
    // The entries from the writer's next one on. Only the writer adds and removes slots;
    // workers change the slots they took. References to slots stay valid while the writer
    // adds and removes others at the ends.
    std::deque<Slot> window;
    uint64_t first = 0; // the sequence number of window.front()
    uint64_t next = 0;  // the sequence number of the next slot for a worker to claim
    MemoryBudget budget;
    // Who sleeps, so that nobody is woken without need: workers for new entries, workers for
    // memory or the writer's turn, the writer for its next entry.
    unsigned idleWorkers = 0;
    unsigned memoryWaiters = 0;
    bool writerWaiting = false;
    bool stopping = false;
    // No slot before this sequence number waits for a thread to take it: the writer looks
    // for a file to prepare ahead from here on.
    uint64_t aheadFrom = 0;
    std::vector<DataBlock> spare; // blocks kept for reuse, counted as kept in the budget
    // Blocks of a large file that the writer has handed over and no thread has taken yet, in
    // the file's order. Workers take them before any file.
    std::deque<DeflateBlock*> blocks;
    unsigned threads = 1; // the writer and the workers that started

    // Lets kept blocks go while the memory counted and they exceed the budget.
    void TrimSpare() {
        while (!spare.empty() && budget.Over()) {
            budget.Unkeep(spare.back().size());
            spare.pop_back();
        }
    }
    // Compresses the first queued block with `compress`, outside the lock. Called and returns
    // with the lock held.
    template <typename Compress>
    void CompressQueuedBlock(std::unique_lock<std::mutex>& lock, Compress compress) {
        DeflateBlock* block = blocks.front();
        blocks.pop_front();
        lock.unlock();
        const bool compressed = compress(*block);
        lock.lock();
        block->compressed = compressed;
        block->done = true;
    }

    unsigned Threads() const override { return threads; }
    bool Reserve(uint64_t bytes, bool anyway) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!anyway && !budget.Fits(bytes))
            return false;
        budget.Take(bytes);
        TrimSpare();
        return true;
    }
    void Release(uint64_t bytes) override {
        std::lock_guard<std::mutex> lock(mutex);
        budget.Give(bytes);
        if (memoryWaiters > 0)
            work.notify_all();
    }
    void Hand(DeflateBlock* block) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            blocks.push_back(block);
        }
        work.notify_one();
    }
    bool Wait(DeflateBlock* block, Compressor& compressor) override {
        std::unique_lock<std::mutex> lock(mutex);
        while (!block->done) {
            if (!blocks.empty())
                CompressQueuedBlock(lock,
                                    [&](DeflateBlock& b) { return CompressBlock(compressor, b); });
            else
                done.wait(lock);
        }
        return block->compressed;
    }

    // Gives `slot` the smallest spare block that holds `needed` bytes, when there is one not
    // much larger: what a block holds beyond the count is memory the budget does not see.
    void TakeSpare(Slot& slot, uint64_t needed) {
        size_t best = spare.size();
        for (size_t i = 0; i < spare.size(); ++i)
            if (spare[i].size() >= needed && spare[i].size() <= needed + needed / 4 + kPagedSize &&
                (best == spare.size() || spare[i].size() < spare[best].size()))
                best = i;
        if (best == spare.size())
            return;
        budget.Unkeep(spare[best].size());
        slot.prepared.data = std::move(spare[best]);
        spare[best] = std::move(spare.back());
        spare.pop_back();
    }
    // Keeps the block of a written entry for reuse when the budget has room for it.
    void KeepSpare(DataBlock& block) {
        if (block.size() >= kPagedSize && spare.size() < kSpareBlocks &&
            budget.CanKeep(block.size())) {
            budget.Keep(block.size());
            spare.push_back(std::move(block));
        }
    }

    // Prepares the file of `slot`, the entry `sequence`, which the calling thread has taken,
    // and marks it Prepared, or ForWriter when it is left to the writer. Called and returns
    // with the lock held. A worker waits for memory; the writer, which is the one to free
    // it, prepares only within what is free.
    void PrepareTaken(FilePreparer& preparer, Slot& slot, uint64_t sequence,
                      std::unique_lock<std::mutex>& lock, bool writer);
};

PackPipeline::PackPipeline(ArchiveWriter* archive, unsigned threads, const PipelineLimits& limits)
    : shared_(new Shared(archive, limits)) {
    shared_->spare.reserve(kSpareBlocks); // so that keeping a block never allocates
    // Without a preparer of its own the writer only writes.
    try {
        preparer_.reset(new FilePreparer(archive));
    } catch (const std::bad_alloc&) {
    }
    shared_->threads = 1 + workers_.Start(threads > 1 ? threads - 1 : 1, [this] { Work(); });
    // The workers help the writer compress the blocks of large files.
    SetBlockHelpers(archive, shared_.get());
}

PackPipeline::~PackPipeline() {
    SetBlockHelpers(shared_->archive, nullptr);
    Stop();
    workers_.Join();
}

void PackPipeline::Stop() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->work.notify_all();
}

void PackPipeline::Shared::PrepareTaken(FilePreparer& preparer, Slot& slot, uint64_t sequence,
                                        std::unique_lock<std::mutex>& lock, bool writer) {
    Shared& s = *this;
    lock.unlock();
    uint64_t memory = 0;
    bool prepared = false;
    try {
        prepared = preparer.Open(slot.sourcePath.c_str(), slot.name.c_str(), &memory) &&
                   memory <= s.limits.largestPrepared;
    } catch (const std::bad_alloc&) {
    }
    // The memory counted in the budget before the file is prepared, when it is not small.
    bool reserved = false;
    if (prepared && memory > kSmallPrepared) {
        lock.lock();
        const auto fits = [&] {
            return s.budget.Fits(memory) ||
                   (sequence == s.first && memory <= s.limits.nextEntryAllowance);
        };
        // A worker waits for memory until its file fits or the writer's turn comes to it;
        // the writer, which is the one to free memory, never waits.
        // Meanwhile it compresses blocks of a large file that the writer hands over.
        if (!writer) {
            for (;;) {
                ++s.memoryWaiters;
                s.work.wait(lock, [&] {
                    return s.stopping || fits() || sequence == s.first || !s.blocks.empty();
                });
                --s.memoryWaiters;
                if (s.stopping || fits() || sequence == s.first)
                    break;
                s.CompressQueuedBlock(lock,
                                      [&](DeflateBlock& b) { return preparer.CompressBlock(b); });
                s.done.notify_one();
            }
        }
        reserved = prepared = !s.stopping && fits();
        if (reserved) {
            s.TakeSpare(slot, memory);
            s.budget.Take(memory);
            // Kept blocks give way to the memory of the files being prepared.
            s.TrimSpare();
        }
        lock.unlock();
    }
    if (prepared) {
        prepared = preparer.Prepare(&slot.prepared);
        if (!prepared)
            slot.prepared = PreparedFile{};
    }
    preparer.Close();
    lock.lock();
    if (prepared) {
        slot.memory = memory;
        if (!reserved)
            s.budget.Take(memory);
    } else if (reserved) {
        s.budget.Give(memory);
    }
    slot.state = prepared ? SlotState::Prepared : SlotState::ForWriter;
}

void PackPipeline::Work() {
    Shared& s = *shared_;
    // Memory that runs out on a worker leaves its files to the writer, which meets the
    // shortage where a pack on one thread would.
    std::unique_ptr<FilePreparer> preparer;
    try {
        preparer.reset(new FilePreparer(s.archive));
    } catch (const std::bad_alloc&) {
        return;
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    uint64_t sequence = 0;
    uint64_t claimEnd = 0; // the end of this worker's claimed run; sequence is its next entry
    for (;;) {
        // The blocks of a large file come first: the writer waits for them in order.
        if (!s.blocks.empty() && !s.stopping) {
            s.CompressQueuedBlock(lock,
                                  [&](DeflateBlock& b) { return preparer->CompressBlock(b); });
            s.done.notify_one();
            continue;
        }
        if (sequence < s.first)
            sequence = s.first; // the writer has gone past the rest of the claim
        if (sequence >= claimEnd) {
            const auto available = [&] {
                if (s.next < s.first)
                    s.next = s.first;
                return s.stopping || s.next < s.first + s.window.size() || !s.blocks.empty();
            };
            if (!available()) {
                ++s.idleWorkers;
                s.work.wait(lock, available);
                --s.idleWorkers;
            }
            if (s.stopping)
                return;
            if (!s.blocks.empty())
                continue;
            // Half of what waits, so that the other workers find work too.
            const uint64_t waiting = s.first + s.window.size() - s.next;
            sequence = s.next;
            claimEnd = sequence + std::max<uint64_t>(1, std::min(kClaimBatch, waiting / 2));
            s.next = claimEnd;
        }
        if (s.stopping)
            return;
        Slot& slot = s.window[sequence - s.first];
        ++sequence;
        if (slot.state != SlotState::Waiting)
            continue;
        slot.state = SlotState::Preparing;
        s.PrepareTaken(*preparer, slot, sequence - 1, lock, false);
        if (s.writerWaiting && &slot == &s.window.front())
            s.done.notify_one();
    }
}

bool PackPipeline::PrepareAhead(std::unique_lock<std::mutex>& lock) {
    Shared& s = *shared_;
    if (!preparer_)
        return false;
    const uint64_t end = s.first + s.window.size();
    uint64_t sequence = std::max(s.aheadFrom, s.first + 1);
    while (sequence < end && s.window[sequence - s.first].state != SlotState::Waiting)
        ++sequence;
    s.aheadFrom = sequence;
    if (sequence == end)
        return false;
    Slot& slot = s.window[sequence - s.first];
    slot.state = SlotState::Preparing;
    s.PrepareTaken(*preparer_, slot, sequence, lock, true);
    return true;
}

bool PackPipeline::WriteReady(std::unique_lock<std::mutex>& lock, bool all) {
    Shared& s = *shared_;
    // The window holds at most kWindowEntries; within it, every entry whose turn has come and
    // that is ready goes out at once, which keeps the memory held low. One lock covers the
    // removal of an entry and the look at the next.
    while (!s.window.empty()) {
        Slot& slot = s.window.front();
        if (!all && s.window.size() < kWindowEntries && slot.state != SlotState::Prepared &&
            slot.state != SlotState::ForWriter)
            return true;
        if (slot.state == SlotState::Waiting)
            slot.state = SlotState::ForWriter; // every worker is busy: the writer reads it itself
        if (slot.state == SlotState::Preparing) {
            if (PrepareAhead(lock))
                continue;
            s.writerWaiting = true;
            s.done.wait(lock, [&] { return slot.state != SlotState::Preparing; });
            s.writerWaiting = false;
        }
        lock.unlock();

        ArchiveResult result;
        if (slot.folder)
            result = AddEntry(s.archive, slot.name.c_str(), nullptr, kSourceFolder);
        else if (slot.state == SlotState::Prepared)
            result = AddPreparedEntry(s.archive, slot.name.c_str(), slot.sourcePath.c_str(),
                                      slot.prepared);
        else
            result = AddEntry(s.archive, slot.name.c_str(), slot.sourcePath.c_str(), kSourceFile);

        lock.lock();
        s.budget.Give(slot.memory);
        s.KeepSpare(slot.prepared.data);
        s.window.pop_front();
        s.first += 1;
        if (s.memoryWaiters > 0)
            s.work.notify_all();
        if (result != kArchiveOk) {
            lock.unlock();
            failed_ = true;
            Stop();
            return false;
        }
    }
    return true;
}

bool PackPipeline::Add(const char* name, const char* sourcePath) {
    if (failed_)
        return false;
    Shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    const bool folder = sourcePath == nullptr;
    s.window.push_back(Slot{name, folder ? "" : sourcePath, folder,
                            folder ? SlotState::ForWriter : SlotState::Waiting, PreparedFile{}, 0});
    if (s.idleWorkers > 0 && s.first + s.window.size() >= std::max(s.next, s.first) + kWakeBatch)
        s.work.notify_one();
    return WriteReady(lock, false);
}

uint64_t PackPipeline::PeakMemory() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->budget.peak();
}

bool PackPipeline::Finish() {
    if (failed_)
        return false;
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->work.notify_all();
    return WriteReady(lock, true);
}

} // namespace parcelkit

// Threads and their lock: the pool's lock guards every field of PackPipeline::Shared but the
// two set before the workers start (archive, limits): the window's bookkeeping (the entries'
// states, the claims, the front), the budget and the kept blocks, the queue of blocks and the
// `done` flags of the blocks in it, the scan point of the writer's look ahead, and who
// sleeps. A slot's name, path and prepared data belong to the thread that took it until it is
// done, and to the writer after that; a block's input and output belong to the thread that
// took it from the queue until it is done. The walk and the writer are the caller's thread
// alone, and so is the pool's thread count.
#include "ops/pack_pipeline.h"

#include "ops/ordered_window.h"
#include "ops/worker_pool.h"
#include "write/split_deflate.h"
#include "write/writer.h"

#include <algorithm>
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

// An entry of the window. A folder is done when it comes; a file is done once a thread has
// prepared its data in memory, or left it to the writer, which then reads it itself.
struct Slot {
    std::string name;
    std::string sourcePath;
    bool folder = false;
    bool inMemory = false; // done, with its data in `prepared`
    PreparedFile prepared;
    uint64_t memory = 0; // of the prepared data, counted in the budget
};

} // namespace

// The state the writer and the workers share, under the pool's lock: the window of entries,
// the blocks of a large file waiting to be compressed, the memory counted and who sleeps.
struct PackPipeline::Shared final : BlockHelpers {
    Shared(ArchiveWriter* writer, const PipelineLimits& limits)
        : archive(writer), limits(limits), window(kWindowEntries), budget(limits.budget) {}

    ArchiveWriter* const archive;
    const PipelineLimits limits;
    // The entries from the writer's next one on. Only the writer pushes and pops them.
    OrderedWindow<Slot> window;
    MemoryBudget budget;
    // Workers that wait for memory or for the writer's turn to come to their file.
    Sleepers memoryWaiters;
    // No entry before this sequence number waits for a thread to take it: the writer looks
    // for a file to prepare ahead from here on.
    uint64_t aheadFrom = 0;
    std::vector<DataBlock> spare; // blocks kept for reuse, counted as kept in the budget
    // Blocks of a large file that the writer has handed over and no thread has taken yet, in
    // the file's order. Workers take them before any file.
    std::deque<DeflateBlock*> blocks;
    WorkerPool pool; // last: its workers end before what they use goes

    // Lets kept blocks go while the memory counted and they exceed the budget.
    void TrimSpare() {
        while (!spare.empty() && budget.Over()) {
            budget.Unkeep(spare.back().size());
            spare.pop_back();
        }
    }
    // Compresses the first queued block with `compress`, outside the lock, and wakes the
    // writer, which waits for the blocks in order. Called and returns with the lock held.
    template <typename Compress>
    void CompressQueuedBlock(std::unique_lock<std::mutex>& lock, Compress compress) {
        DeflateBlock* block = blocks.front();
        blocks.pop_front();
        lock.unlock();
        const bool compressed = compress(*block);
        lock.lock();
        block->compressed = compressed;
        block->done = true;
        pool.caller.WakeOne();
    }
    // Wakes the workers that wait for memory or for the writer's turn: memory was freed, or
    // the writer went on.
    void WakeMemoryWaiters() { memoryWaiters.WakeAll(); }

    unsigned Threads() const override { return pool.threads(); }
    bool Reserve(uint64_t bytes, bool anyway) override {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!anyway && !budget.Fits(bytes))
            return false;
        budget.Take(bytes);
        TrimSpare();
        return true;
    }
    void Release(uint64_t bytes) override {
        std::lock_guard<std::mutex> lock(pool.mutex);
        budget.Give(bytes);
        WakeMemoryWaiters();
    }
    void Hand(DeflateBlock* block) override {
        std::lock_guard<std::mutex> lock(pool.mutex);
        blocks.push_back(block);
        // An idle worker takes it, else one that waits for memory.
        if (pool.idle.any())
            pool.idle.WakeOne();
        else
            memoryWaiters.WakeOne();
    }
    bool Wait(DeflateBlock* block, Compressor& compressor) override {
        std::unique_lock<std::mutex> lock(pool.mutex);
        while (!block->done) {
            if (!blocks.empty())
                CompressQueuedBlock(lock,
                                    [&](DeflateBlock& b) { return CompressBlock(compressor, b); });
            else
                pool.caller.Sleep(lock, [&] { return block->done || !blocks.empty(); });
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

    // Prepares the file of the entry `sequence`, which the calling thread has taken, and
    // marks it done, in memory or left to the writer. Called and returns with the lock held.
    // A worker waits for memory; the writer, which is the one to free it, prepares only
    // within what is free.
    void PrepareTaken(FilePreparer& preparer, uint64_t sequence, std::unique_lock<std::mutex>& lock,
                      bool writer);
};

PackPipeline::PackPipeline(ArchiveWriter* archive, unsigned threads, const PipelineLimits& limits)
    : shared_(new Shared(archive, limits)) {
    shared_->spare.reserve(kSpareBlocks); // so that keeping a block never allocates
    // Without a preparer of its own the writer only writes.
    try {
        preparer_.reset(new FilePreparer(archive));
    } catch (const std::bad_alloc&) {
    }
    // One worker at least, also when the caller asks for one thread.
    shared_->pool.Start(std::max(threads, 2u), [this] { Work(); });
    // The workers help the writer compress the blocks of large files.
    SetBlockHelpers(archive, shared_.get());
}

PackPipeline::~PackPipeline() {
    Shared& s = *shared_;
    SetBlockHelpers(s.archive, nullptr);
    {
        std::lock_guard<std::mutex> lock(s.pool.mutex);
        s.pool.Stop();
        s.WakeMemoryWaiters();
    }
    s.pool.Join();
}

void PackPipeline::Shared::PrepareTaken(FilePreparer& preparer, uint64_t sequence,
                                        std::unique_lock<std::mutex>& lock, bool writer) {
    Shared& s = *this;
    Slot& slot = s.window[sequence];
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
                   (sequence == s.window.first() && memory <= s.limits.nextEntryAllowance);
        };
        // The pack ends, or failed at an entry before this one: nothing more is prepared.
        const auto ended = [&] { return s.pool.stopping() || sequence >= s.window.stop(); };
        // A worker waits for memory until its file fits or the writer's turn comes to it;
        // the writer, which is the one to free memory, never waits.
        // Meanwhile it compresses blocks of a large file that the writer hands over.
        if (!writer) {
            const auto goOn = [&] { return ended() || fits() || sequence == s.window.first(); };
            for (;;) {
                s.memoryWaiters.Sleep(lock, [&] { return goOn() || !s.blocks.empty(); });
                if (goOn())
                    break;
                s.CompressQueuedBlock(lock,
                                      [&](DeflateBlock& b) { return preparer.CompressBlock(b); });
            }
        }
        reserved = prepared = !ended() && fits();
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
    slot.inMemory = prepared;
    s.window.Finish(sequence);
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
    std::unique_lock<std::mutex> lock(s.pool.mutex);
    ItemRun run; // this worker's claimed entries; run.first is its next one
    for (;;) {
        if (s.pool.stopping())
            return;
        // The blocks of a large file come first: the writer waits for them in order.
        if (!s.blocks.empty()) {
            s.CompressQueuedBlock(lock,
                                  [&](DeflateBlock& b) { return preparer->CompressBlock(b); });
            continue;
        }
        // The writer may have gone past the rest of the run, and a failure may have ended it.
        run.first = std::max(run.first, s.window.first());
        run.end = std::min(run.end, s.window.stop());
        if (run.empty()) {
            s.pool.idle.Sleep(lock, [&] {
                return s.pool.stopping() || s.window.Claimable() > 0 || !s.blocks.empty();
            });
            if (!s.pool.stopping() && s.blocks.empty()) {
                // Half of what waits, so that the other workers find work too.
                const uint64_t most = std::min(kClaimBatch, s.window.Claimable() / 2);
                run = s.window.ClaimRun(std::max<uint64_t>(1, most));
            }
            continue;
        }
        const uint64_t sequence = run.first++;
        if (!s.window.Take(sequence))
            continue;
        s.PrepareTaken(*preparer, sequence, lock, false);
        if (sequence == s.window.first())
            s.pool.caller.WakeOne();
    }
}

bool PackPipeline::PrepareAhead(std::unique_lock<std::mutex>& lock) {
    Shared& s = *shared_;
    if (!preparer_)
        return false;
    const uint64_t end = s.window.end();
    uint64_t sequence = std::max(s.aheadFrom, s.window.first() + 1);
    while (sequence < end && s.window.state(sequence) != ItemState::Waiting)
        ++sequence;
    s.aheadFrom = sequence;
    if (sequence == end)
        return false;
    s.window.Take(sequence);
    s.PrepareTaken(*preparer_, sequence, lock, true);
    return true;
}

bool PackPipeline::WriteReady(std::unique_lock<std::mutex>& lock, bool all) {
    Shared& s = *shared_;
    OrderedWindow<Slot>& window = s.window;
    // The window holds at most kWindowEntries; within it, every entry whose turn has come and
    // that is ready goes out at once, which keeps the memory held low. One lock covers the
    // removal of an entry and the look at the next.
    while (!window.empty()) {
        const uint64_t front = window.first();
        if (!all && !window.full() && window.state(front) != ItemState::Done)
            return true;
        if (window.state(front) == ItemState::Taken) {
            // A worker prepares it: the writer prepares a file further on, or waits.
            if (PrepareAhead(lock))
                continue;
            s.pool.caller.Sleep(lock, [&] { return window.state(front) == ItemState::Done; });
        }
        // Still waiting, every worker is busy: the writer reads it itself.
        window.Take(front);
        Slot& slot = window[front];
        lock.unlock();

        ArchiveResult result;
        if (slot.folder)
            result = AddEntry(s.archive, slot.name.c_str(), nullptr, kSourceFolder);
        else if (slot.inMemory)
            result = AddPreparedEntry(s.archive, slot.name.c_str(), slot.sourcePath.c_str(),
                                      slot.prepared);
        else
            result = AddEntry(s.archive, slot.name.c_str(), slot.sourcePath.c_str(), kSourceFile);

        lock.lock();
        s.budget.Give(slot.memory);
        s.KeepSpare(slot.prepared.data);
        window.Pop();
        if (result != kArchiveOk) {
            // Nothing after the failed entry is prepared any more.
            window.StopAt(front);
            failed_ = true;
        }
        s.WakeMemoryWaiters();
        if (failed_)
            return false;
    }
    return true;
}

bool PackPipeline::Add(const char* name, const char* sourcePath) {
    if (failed_)
        return false;
    Shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.pool.mutex);
    const bool folder = sourcePath == nullptr;
    s.window.Push(Slot{name, folder ? "" : sourcePath, folder, false, PreparedFile{}, 0},
                  folder ? ItemState::Done : ItemState::Waiting);
    if (s.window.Claimable() >= kWakeBatch)
        s.pool.idle.WakeOne();
    return WriteReady(lock, false);
}

unsigned PackPipeline::threads() const {
    return shared_->pool.threads();
}

uint64_t PackPipeline::PeakMemory() const {
    std::lock_guard<std::mutex> lock(shared_->pool.mutex);
    return shared_->budget.peak();
}

bool PackPipeline::Finish() {
    if (failed_)
        return false;
    std::unique_lock<std::mutex> lock(shared_->pool.mutex);
    shared_->pool.idle.WakeAll();
    return WriteReady(lock, true);
}

} // namespace parcelkit

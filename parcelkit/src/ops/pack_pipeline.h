// The pack on several threads: worker threads read and compress the files that the walk has
// found while one writer, the caller's thread, appends every entry in the walk's order. The
// archive is byte for byte the one a pack on one thread makes.
#pragma once

#include "core/archive_result.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

namespace parcelkit {

class FilePreparer;

// The memory limits of a pack on several threads. The two limits beyond the budget follow
// from it unless given: a test may run a pack within 1 MiB by setting the budget alone.
struct PipelineLimits {
    // The prepared data and the blocks of large files held at once.
    uint64_t budget = uint64_t(32) << 20;
    // The writer's next entry may take this much beyond the budget, so that the writer never
    // waits for memory that only the entries after it hold; a larger one that does not fit
    // is left to the writer.
    uint64_t nextEntryAllowance = budget / 8;
    // A file whose data may take more is read by the writer itself when its turn comes, while
    // the workers go on with the files after it: held in memory it would take more than half
    // the budget.
    uint64_t largestPrepared = budget / 2;
};

// The memory the threads of a pack hold against its budget: in use (prepared data, blocks of
// large files) and kept for reuse (blocks of written entries, which give way to the rest).
class MemoryBudget {
  public:
    explicit MemoryBudget(uint64_t limit) : limit_(limit) {}

    uint64_t limit() const { return limit_; }
    uint64_t used() const { return used_; }
    uint64_t kept() const { return kept_; }
    // The most held at once, in use and kept.
    uint64_t peak() const { return peak_; }
    // True when `bytes` more in use stay within the limit.
    bool Fits(uint64_t bytes) const { return used_ + bytes <= limit_; }
    // True when `bytes` more kept stay within the limit with everything else.
    bool CanKeep(uint64_t bytes) const { return used_ + kept_ + bytes <= limit_; }
    bool Over() const { return used_ + kept_ > limit_; }

    void Take(uint64_t bytes) {
        used_ += bytes;
        NotePeak();
    }
    void Give(uint64_t bytes) { used_ -= bytes; }
    void Keep(uint64_t bytes) {
        kept_ += bytes;
        NotePeak();
    }
    void Unkeep(uint64_t bytes) { kept_ -= bytes; }

  private:
    void NotePeak() { peak_ = std::max(peak_, used_ + kept_); }

    const uint64_t limit_;
    uint64_t used_ = 0;
    uint64_t kept_ = 0;
    uint64_t peak_ = 0;
};

// Where the walk of a pack sends its entries, one after another in the walk's order.
class WalkSink {
  public:
    // Adds the entry `name`: a folder when `sourcePath` is null, else the file at that path.
    // False when the pack must stop.
    virtual bool Add(const char* name, const char* sourcePath) = 0;

  protected:
    ~WalkSink() = default;
};

// Takes the walk's entries into a window that runs ahead of the writer. Workers take the
// files of the window in order and prepare them in memory (FilePreparer); the writer appends
// each entry when its turn comes, from the prepared data, or by reading the file itself when
// it is large, when no worker has taken it yet, or when its worker could not prepare it (the
// writer then meets and reports the failure exactly as a pack on one thread does). While a
// worker still prepares the writer's next entry, the writer prepares a file further on
// rather than wait. The prepared data held at once stays within a fixed budget. Workers are
// joined when the pipeline goes; the archive must outlive it.
class PackPipeline final : public WalkSink {
  public:
    // `threads` counts the caller's thread, which walks and writes: the pipeline starts one
    // worker fewer, and at least one.
    PackPipeline(ArchiveWriter* archive, unsigned threads,
                 const PipelineLimits& limits = PipelineLimits{});
    ~PackPipeline();
    PackPipeline(const PackPipeline&) = delete;
    PackPipeline& operator=(const PackPipeline&) = delete;

    // Queues the entry and appends those whose turn has come and that are ready. False once
    // an entry has failed: nothing after it is appended.
    bool Add(const char* name, const char* sourcePath) override;
    // Appends every queued entry in order; false when one failed.
    bool Finish();
    // The most memory its threads held at once, as the budget counts it.
    uint64_t PeakMemory() const;
    // The threads that share the work, the caller's among them: fewer than asked for when
    // the system would start no more.
    unsigned threads() const;

  private:
    struct Shared;
    void Work();
    // Appends the entries from the front of the window on while they are ready, or, when
    // `all`, every one. False when one failed. Called with the lock held.
    bool WriteReady(std::unique_lock<std::mutex>& lock, bool all);
    // Prepares the first file after the writer's next entry that nobody has taken yet; false
    // when there is none. Called and returns with the lock held.
    bool PrepareAhead(std::unique_lock<std::mutex>& lock);

    std::unique_ptr<Shared> shared_;         // with the worker pool, joined when the pipeline goes
    std::unique_ptr<FilePreparer> preparer_; // the writer's, for files ahead of its turn
    bool failed_ = false;
};

} // namespace parcelkit

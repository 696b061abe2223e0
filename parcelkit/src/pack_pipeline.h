// The pack on several threads: worker threads read and compress the files that the walk has
// found while one writer, the caller's thread, appends every entry in the walk's order. The
// archive is byte for byte the one a pack on one thread makes.
#pragma once

#include "archive.h"
#include "threads.h"

#include <memory>
#include <mutex>

namespace parcelkit {

class FilePreparer;

// Where the walk of a pack sends its entries, one after another in the walk's order.
class EntrySink {
  public:
    // Adds the entry `name`: a folder when `sourcePath` is null, else the file at that path.
    // False when the pack must stop.
    virtual bool Add(const char* name, const char* sourcePath) = 0;

  protected:
    ~EntrySink() = default;
};

// Takes the walk's entries into a window that runs ahead of the writer. Workers take the
// files of the window in order and prepare them in memory (FilePreparer); the writer appends
// each entry when its turn comes, from the prepared data, or by reading the file itself when
// it is large, when no worker has taken it yet, or when its worker could not prepare it (the
// writer then meets and reports the failure exactly as a pack on one thread does). While a
// worker still prepares the writer's next entry, the writer prepares a file further on
// rather than wait. The prepared data held at once stays within a fixed budget. Workers are
// joined when the pipeline goes; the archive must outlive it.
class PackPipeline final : public EntrySink {
  public:
    // `threads` counts the caller's thread, which walks and writes: the pipeline starts one
    // worker fewer, and at least one.
    PackPipeline(ArchiveWriter* archive, unsigned threads);
    ~PackPipeline();
    PackPipeline(const PackPipeline&) = delete;
    PackPipeline& operator=(const PackPipeline&) = delete;

    // Queues the entry and appends those whose turn has come and that are ready. False once
    // an entry has failed: nothing after it is appended.
    bool Add(const char* name, const char* sourcePath) override;
    // Appends every queued entry in order; false when one failed.
    bool Finish();

  private:
    struct Shared;
    void Work();
    // Appends the entries from the front of the window on while they are ready, or, when
    // `all`, every one. False when one failed. Called with the lock held.
    bool WriteReady(std::unique_lock<std::mutex>& lock, bool all);
    // Prepares the first file after the writer's next entry that nobody has taken yet; false
    // when there is none. Called and returns with the lock held.
    bool PrepareAhead(std::unique_lock<std::mutex>& lock);
    void Stop();

    std::unique_ptr<Shared> shared_;
    std::unique_ptr<FilePreparer> preparer_; // the writer's, for files ahead of its turn
    bool failed_ = false;
    WorkerGroup workers_; // joined first when the pipeline goes, before the shared state
};

} // namespace parcelkit

// Threads and their lock: the pool's lock guards the window's bookkeeping (the jobs' states,
// the claims, the consumed front) and the pool's counts. A job's outcome belongs to the thread
// whose run holds it until the job is done, and to the caller's thread after that; the stop
// point is read and lowered without the lock. The jobs, the archive path, the signatures and
// the cancel flag are set before the workers start and only read. The progress observer is
// called on the caller's thread alone, without the lock.
#include "ops/unpack_workers.h"

#include "core/operation.h"
#include "ops/ordered_window.h"
#include "ops/worker_pool.h"
#include "os/os.h"
#include "read/reader.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace parcelkit {

namespace {

// A thread takes the jobs in runs: files of one folder that follow each other in the
// archive, so that threads mostly create their files in different folders (a folder takes
// one new file at a time) and take the shared lock once a run. A run ends at these limits,
// so that the work still spreads over the threads.
constexpr uint64_t kRunJobs = 64;
constexpr uint64_t kRunBytes = uint64_t(1) << 20;

struct JobOutcome {
    ExtractOutcome outcome = ExtractOutcome::Extracted;
    Failure failure;
};

// What the threads share. The jobs' outcomes are the window's items, with the job's index as
// sequence number; folder entries have nothing to extract and are done from the start.
struct Extraction {
    Extraction(const Operation& operation, const char* archive, const std::vector<ExtractJob>& work)
        : signatures(operation.signatures), cancel(operation.cancel), archivePath(archive),
          jobs(work), window(work.size()) {
        for (const ExtractJob& job : work)
            window.Push(JobOutcome{}, job.folder ? ItemState::Done : ItemState::Waiting);
    }

    const SignatureSet signatures;
    const std::atomic<bool>* const cancel; // the caller's flag, which every thread looks at
    const char* const archivePath;
    const std::vector<ExtractJob>& jobs;
    OrderedWindow<JobOutcome> window;
    WorkerPool pool; // last: its workers end before what they use goes
};

// True when the two paths lie in the same folder.
bool SameFolder(const std::string& a, const std::string& b) {
    const size_t length = a.rfind(os::kSeparator);
    return length == b.rfind(os::kSeparator) && a.compare(0, length, b, 0, length) == 0;
}

// Claims the next run of jobs under the lock; empty when none is left.
ItemRun TakeRun(Extraction& x) {
    const std::vector<ExtractJob>& jobs = x.jobs;
    uint64_t bytes = 0; // of the jobs before the one looked at
    return x.window.ClaimRun(kRunJobs, [&](uint64_t first, uint64_t job) {
        bytes += jobs[job - 1].size;
        return bytes < kRunBytes && !jobs[job].folder &&
               SameFolder(jobs[first].path, jobs[job].path);
    });
}

// Extracts the jobs of a run through the reader, which records its failures in `own`, until
// one fails or the run reaches the stop point. Returns the end of the jobs run.
uint64_t RunJobs(Extraction& x, Operation& own, ArchiveReader* archive, ItemRun run) {
    uint64_t job = run.first;
    for (; job < run.end && job < x.window.stop(); ++job) {
        const ExtractJob& j = x.jobs[job];
        JobOutcome& result = x.window[job];
        own.failure = Failure{};
        // Memory that runs out fails the entry at hand.
        result.outcome = ExtractOutcome::Failed;
        try {
            if (!archive)
                RecordFailure(own, PARCELKIT_REASON_SYSTEM, x.archivePath, j.name.c_str(),
                              os::LastError());
            else if (!CheckCancelled(own)) // a cancel fails the entry before it begins
                result.outcome = ExtractOne(own, archive, j.index, j.path.c_str(), j.name.c_str());
        } catch (const std::bad_alloc&) {
        }
        if (result.outcome == ExtractOutcome::Failed) {
            result.failure = std::move(own.failure);
            x.window.StopAt(job);
            return job + 1;
        }
    }
    return job;
}

// Tells the observer, on the caller's thread, of the jobs done in order, and consumes them.
// Called and returns with the lock held; the observer is called without it.
void TellDone(Operation& operation, Extraction& x, std::unique_lock<std::mutex>& lock) {
    OrderedWindow<JobOutcome>& window = x.window;
    const uint64_t first = window.first();
    uint64_t end = first;
    while (end < window.end() && window.state(end) == ItemState::Done &&
           window[end].outcome != ExtractOutcome::Failed)
        ++end;
    if (ProgressObserver* observer = operation.observer; observer && end > first) {
        lock.unlock();
        for (uint64_t job = first; job < end; ++job) {
            const ExtractJob& j = x.jobs[job];
            observer->EntryStarted(j.name.c_str());
            if (j.size > 0)
                observer->DataProcessed(j.size);
        }
        lock.lock();
    }
    while (window.first() < end)
        window.Pop();
}

// One thread's share: takes runs until none is left, through a reader of its own, which
// records its failures in an operation of its own. The caller's thread passes its operation,
// whose progress it tells after each of its runs.
void Work(Extraction& x, Operation* caller) {
    Operation own;
    own.signatures = x.signatures;
    own.cancel = x.cancel;
    ArchiveReader* archive = nullptr;
    try {
        archive = OpenArchive(x.archivePath, own);
    } catch (const std::bad_alloc&) {
    }
    std::unique_lock<std::mutex> lock(x.pool.mutex);
    for (ItemRun run = TakeRun(x); !run.empty(); run = TakeRun(x)) {
        lock.unlock();
        const uint64_t ran = RunJobs(x, own, archive, run);
        lock.lock();
        for (uint64_t job = run.first; job < ran; ++job)
            x.window.Finish(job);
        if (caller)
            TellDone(*caller, x, lock);
        else
            x.pool.caller.WakeOne();
    }
    lock.unlock();
    if (archive)
        CloseReader(archive);
}

// Removes what the jobs from `first` on left: the files they extracted and the folders they
// were the first to need, the deepest first. An unpack on one thread never got to them.
void Undo(const Extraction& x, size_t first) {
    for (size_t job = x.jobs.size(); job-- > first;) {
        const ExtractJob& j = x.jobs[job];
        if (!j.folder && x.window.state(job) == ItemState::Done &&
            x.window[job].outcome == ExtractOutcome::Extracted) {
            os::SetFileAttributes(j.path.c_str(), os::kAttrNormal);
            os::DeleteFile(j.path.c_str());
        }
        for (size_t i = j.newFolders.size(); i-- > 0;)
            os::RemoveFolder(j.newFolders[i].c_str());
    }
}

} // namespace

ExtractOutcome ExtractOne(Operation& operation, ArchiveReader* archive, int32_t index,
                          const char* path, const char* name) {
    const ArchiveResult result = ExtractEntry(archive, index, path);
    if (result == kArchiveOk)
        return ExtractOutcome::Extracted;
    // Files go into the unpack's own staging folder, where nobody else holds one: a file that
    // cannot be created there fails the unpack. A held file of the destination is the commit's.
    if (result == kArchiveOpenFailed)
        RecordFailure(operation, PARCELKIT_REASON_SYSTEM, path, name, os::LastError());
    return ExtractOutcome::Failed;
}

size_t ExtractOnWorkers(Operation& operation, const char* archivePath,
                        const std::vector<ExtractJob>& jobs, unsigned threads) {
    Extraction x(operation, archivePath, jobs);
    operation.threadsUsed = x.pool.Start(threads, [&x] { Work(x, nullptr); });
    // The caller's thread takes runs as well, then follows the workers to the end: the first
    // job that failed, or was never started because one before it failed, decides.
    Work(x, &operation);
    OrderedWindow<JobOutcome>& window = x.window;
    std::unique_lock<std::mutex> lock(x.pool.mutex);
    for (;;) {
        TellDone(operation, x, lock);
        if (window.empty() || window.state(window.first()) == ItemState::Done ||
            (x.pool.running() == 0 && window.state(window.first()) == ItemState::Waiting))
            break;
        x.pool.caller.Sleep(lock, [&] {
            return window.state(window.first()) == ItemState::Done || x.pool.running() == 0;
        });
    }
    lock.unlock();
    x.pool.Join();
    const size_t done = size_t(window.first());
    if (done < jobs.size()) {
        operation.failure.Keep(window[done].failure);
        Undo(x, done + 1);
    }
    return done;
}

} // namespace parcelkit

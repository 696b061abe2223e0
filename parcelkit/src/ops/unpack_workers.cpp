#include "ops/unpack_workers.h"

#include "core/operation.h"
#include "ops/threads.h"
#include "os/os.h"
#include "read/reader.h"

#include <atomic>
#include <condition_variable>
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
constexpr size_t kRunJobs = 64;
constexpr uint64_t kRunBytes = uint64_t(1) << 20;

enum class JobState { Waiting, Taken, Done };

struct JobOutcome {
    JobState state = JobState::Waiting;
    ExtractOutcome outcome = ExtractOutcome::Extracted;
    FailureDetail failure;
};

// What the threads share.
struct Extraction {
    Extraction(const Operation& operation, const char* archive, const std::vector<ExtractJob>& work)
        : signatures(operation.signatures), cancel(operation.cancel), archivePath(archive),
          jobs(work), outcomes(work.size()) {}

    const SignatureSet signatures;
    const std::atomic<bool>* const cancel; // the caller's flag, which every thread looks at
    const char* const archivePath;
    const std::vector<ExtractJob>& jobs;
    std::mutex mutex;
    std::condition_variable finished; // for the caller's thread: jobs done, or a worker gone
    // A job's state changes under the lock; its outcome belongs to the thread that took it
    // until the job is done.
    std::vector<JobOutcome> outcomes;
    size_t next = 0; // the next job to take
    // Jobs from here on are not started: one before them failed. Lowered at once by the
    // thread that meets the failure, so that the others stop without the lock.
    std::atomic<size_t> stop{SIZE_MAX};
    unsigned working = 0; // worker threads still running
    bool callerWaiting = false;
};

// True when the two paths lie in the same folder.
bool SameFolder(const std::string& a, const std::string& b) {
    const size_t length = a.rfind(os::kSeparator);
    return length == b.rfind(os::kSeparator) && a.compare(0, length, b, 0, length) == 0;
}

// Takes the next run of jobs, [*first, *end), under the lock; false when none is left. Folder
// entries have nothing to extract: they are done as they come.
bool TakeRun(Extraction& x, size_t* first, size_t* end) {
    const std::vector<ExtractJob>& jobs = x.jobs;
    const size_t stop = x.stop.load();
    while (x.next < jobs.size() && x.next < stop && jobs[x.next].folder)
        x.outcomes[x.next++].state = JobState::Done;
    if (x.next >= jobs.size() || x.next >= stop)
        return false;
    size_t job = *first = x.next;
    uint64_t bytes = 0;
    do {
        bytes += jobs[job].size;
        x.outcomes[job++].state = JobState::Taken;
    } while (job < jobs.size() && job - *first < kRunJobs && bytes < kRunBytes &&
             !jobs[job].folder && SameFolder(jobs[*first].path, jobs[job].path));
    x.next = *end = job;
    return true;
}

// Extracts the jobs of a run through the reader, which records its failures in `own`, until
// one fails or the run reaches a job after one that failed. Returns the end of the jobs run.
size_t RunJobs(Extraction& x, Operation& own, ArchiveReader* archive, size_t first, size_t end) {
    size_t job = first;
    while (job < end && job < x.stop.load()) {
        const ExtractJob& j = x.jobs[job];
        JobOutcome& result = x.outcomes[job++];
        own.failure = FailureDetail{};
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
            size_t stop = x.stop.load();
            while (job - 1 < stop && !x.stop.compare_exchange_weak(stop, job - 1)) {
            }
            break;
        }
    }
    return job;
}

// Tells the observer, on the caller's thread, of the jobs done in order. Called and returns
// with the lock held; the observer is called without it.
class InOrderProgress {
  public:
    InOrderProgress(Operation& operation, const Extraction& x) : operation_(operation), x_(x) {}

    // The jobs told so far: those before the first one not done or failed.
    size_t Told() const { return told_; }

    void Tell(std::unique_lock<std::mutex>& lock) {
        size_t end = told_;
        while (end < x_.jobs.size() && x_.outcomes[end].state == JobState::Done &&
               x_.outcomes[end].outcome != ExtractOutcome::Failed)
            ++end;
        ProgressObserver* observer = operation_.observer;
        if (!observer || end == told_) {
            told_ = end;
            return;
        }
        lock.unlock();
        for (; told_ < end; ++told_) {
            const ExtractJob& job = x_.jobs[told_];
            observer->EntryStarted(job.name.c_str());
            if (x_.outcomes[told_].outcome == ExtractOutcome::Extracted && job.size > 0)
                observer->DataProcessed(job.size);
        }
        lock.lock();
    }

  private:
    Operation& operation_;
    const Extraction& x_;
    size_t told_ = 0;
};

// One thread's share: takes runs until none is left, through a reader of its own, which
// records its failures in an operation of its own. The caller's thread passes its progress,
// told after each of its runs.
void Work(Extraction& x, InOrderProgress* progress) {
    Operation own;
    own.signatures = x.signatures;
    own.cancel = x.cancel;
    ArchiveReader* archive = nullptr;
    try {
        archive = OpenArchive(x.archivePath, own);
    } catch (const std::bad_alloc&) {
    }
    std::unique_lock<std::mutex> lock(x.mutex);
    size_t first = 0;
    size_t end = 0;
    while (TakeRun(x, &first, &end)) {
        lock.unlock();
        const size_t ran = RunJobs(x, own, archive, first, end);
        lock.lock();
        for (size_t job = first; job < end; ++job)
            x.outcomes[job].state = job < ran ? JobState::Done : JobState::Waiting;
        if (progress)
            progress->Tell(lock);
        else if (x.callerWaiting)
            x.finished.notify_one();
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
        const JobOutcome& result = x.outcomes[job];
        if (!j.folder && result.state == JobState::Done &&
            result.outcome == ExtractOutcome::Extracted) {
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
    InOrderProgress progress(operation, x);
    WorkerGroup workers;
    {
        std::lock_guard<std::mutex> lock(x.mutex);
        x.working = workers.Start(threads > 1 ? threads - 1 : 0, [&x] {
            Work(x, nullptr);
            std::lock_guard<std::mutex> lock(x.mutex);
            --x.working;
            if (x.callerWaiting)
                x.finished.notify_one();
        });
    }
    // The caller's thread takes runs as well, then follows the workers to the end: the first
    // job that failed, or was never started because one before it failed, decides.
    Work(x, &progress);
    std::unique_lock<std::mutex> lock(x.mutex);
    for (;;) {
        progress.Tell(lock);
        const size_t told = progress.Told();
        if (told == jobs.size() || x.outcomes[told].state == JobState::Done ||
            (x.working == 0 && x.outcomes[told].state == JobState::Waiting))
            break;
        x.callerWaiting = true;
        x.finished.wait(lock);
        x.callerWaiting = false;
    }
    lock.unlock();
    workers.Join();
    const size_t done = progress.Told();
    if (done < jobs.size()) {
        const FailureDetail& failure = x.outcomes[done].failure;
        if (operation.failure.reason == PARCELKIT_REASON_NONE)
            operation.failure = failure;
        Undo(x, done + 1);
    }
    return done;
}

} // namespace parcelkit

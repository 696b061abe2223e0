#include "unpack_workers.h"

#include "operation.h"
#include "os/os.h"
#include "reader.h"
#include "threads.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace parcelkit {

namespace {

enum class JobState { Waiting, Running, Done };

struct JobOutcome {
    JobState state = JobState::Waiting;
    ExtractOutcome outcome = ExtractOutcome::Extracted;
    FailureDetail failure;
};

// What the workers and the caller's thread share.
struct Extraction {
    Extraction(const Operation& operation, const char* archive, const std::vector<ExtractJob>& work)
        : signatures(operation.signatures), archivePath(archive), jobs(work),
          outcomes(work.size()) {}

    const SignatureSet signatures;
    const char* const archivePath;
    const std::vector<ExtractJob>& jobs;
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<JobOutcome> outcomes;
    size_t next = 0;        // the next job for a worker
    size_t stop = SIZE_MAX; // jobs from here on are not started: one before them failed
    unsigned working = 0;   // workers still running
};

// One worker: takes the next job in order until none is left, through a reader of its own,
// which records its failures in an operation of its own.
void Work(Extraction& x) {
    Operation own;
    own.signatures = x.signatures;
    // Memory that runs out on a worker fails the entry it works on.
    ArchiveReader* archive = nullptr;
    try {
        archive = OpenArchive(x.archivePath, own);
    } catch (const std::bad_alloc&) {
    }
    std::unique_lock<std::mutex> lock(x.mutex);
    for (;;) {
        while (x.next < x.jobs.size() && x.next < x.stop && x.jobs[x.next].folder)
            x.outcomes[x.next++].state = JobState::Done;
        if (x.next >= x.jobs.size() || x.next >= x.stop)
            break;
        const size_t job = x.next++;
        x.outcomes[job].state = JobState::Running;
        lock.unlock();
        const ExtractJob& j = x.jobs[job];
        own.failure = FailureDetail{};
        ExtractOutcome outcome = ExtractOutcome::Failed;
        try {
            if (archive)
                outcome = ExtractOne(own, archive, j.index, j.path.c_str(), j.name.c_str());
            else
                RecordFailure(own, FailureReason::System, x.archivePath, j.name.c_str(),
                              os::LastError());
        } catch (const std::bad_alloc&) {
            outcome = ExtractOutcome::Failed;
        }
        lock.lock();
        JobOutcome& result = x.outcomes[job];
        result.state = JobState::Done;
        result.outcome = outcome;
        if (outcome == ExtractOutcome::Failed) {
            result.failure = std::move(own.failure);
            if (job < x.stop)
                x.stop = job;
        }
        x.finished.notify_all();
    }
    --x.working;
    x.finished.notify_all();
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
    // The one file that is skipped: one that another program holds open.
    if (result == kArchiveOpenFailed && os::LastError() == os::Error::SharingViolation)
        return ExtractOutcome::Skipped;
    if (result == kArchiveOpenFailed)
        RecordFailure(operation, FailureReason::System, path, name, os::LastError());
    return ExtractOutcome::Failed;
}

size_t ExtractOnWorkers(Operation& operation, const char* archivePath,
                        const std::vector<ExtractJob>& jobs, unsigned threads) {
    Extraction x(operation, archivePath, jobs);
    WorkerGroup workers;
    {
        std::lock_guard<std::mutex> lock(x.mutex);
        x.working = workers.Start(threads, [&x] { Work(x); });
    }
    if (x.working == 0) { // no thread could be started: the caller's thread does the work
        x.working = 1;
        Work(x);
    }

    // Follows the jobs in order: each one's progress is told once it is done, and the first
    // that failed decides.
    size_t done = 0;
    std::unique_lock<std::mutex> lock(x.mutex);
    for (; done < jobs.size(); ++done) {
        x.finished.wait(lock, [&] {
            return x.outcomes[done].state == JobState::Done ||
                   (x.working == 0 && x.outcomes[done].state == JobState::Waiting);
        });
        const JobOutcome& result = x.outcomes[done];
        if (result.state != JobState::Done || result.outcome == ExtractOutcome::Failed)
            break;
        if (ProgressObserver* observer = operation.observer) {
            lock.unlock();
            observer->EntryStarted(jobs[done].name.c_str());
            if (result.outcome == ExtractOutcome::Extracted && jobs[done].size > 0)
                observer->DataProcessed(jobs[done].size);
            lock.lock();
        }
    }
    lock.unlock();
    workers.Join();
    if (done < jobs.size()) {
        const FailureDetail& failure = x.outcomes[done].failure;
        if (operation.failure.reason == FailureReason::None)
            operation.failure = failure;
        Undo(x, done + 1);
    }
    return done;
}

} // namespace parcelkit

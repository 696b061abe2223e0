// The threads of one pack or unpack: the caller's thread and the workers it starts for the
// call, the lock they share, and who sleeps and who wakes them.
//
// Threads and the lock: `mutex` guards the pool's own counts (the workers still running, the
// stop, the sleepers of each Sleepers) and the state that the pool's users share; the thread
// list and the thread count belong to the caller's thread, which starts and joins the workers.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parcelkit {

// Threads that sleep until what they wait for holds, counted, so that a wake-up goes out only
// when one of them sleeps. Every call is made under the lock that guards what they look at.
class Sleepers {
  public:
    // Sleeps until `ready()` holds; returns at once when it holds already.
    template <typename Ready> void Sleep(std::unique_lock<std::mutex>& lock, Ready ready) {
        if (ready())
            return;
        ++count_;
        wake_.wait(lock, ready);
        --count_;
    }
    bool any() const { return count_ > 0; }
    void WakeOne() {
        if (count_ > 0)
            wake_.notify_one();
    }
    void WakeAll() {
        if (count_ > 0)
            wake_.notify_all();
    }

  private:
    std::condition_variable wake_;
    unsigned count_ = 0;
};

// The caller's thread and the workers that share one call's work, joined before the call
// returns. Starting a thread can fail (no resources): the pool then has fewer workers, or none,
// and the work must still finish, so the caller's thread does whatever no worker takes. The
// pool is joined when it goes; its users declare it after the state its workers use.
class WorkerPool {
  public:
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts workers running `work`, so that with the caller's thread `sharing` threads share
    // the work: one worker fewer. Returns the threads that do: the caller's and the workers
    // that started. When a worker's work returns, the caller's thread is woken.
    unsigned Start(unsigned sharing, const std::function<void()>& work);
    // What Start returned (1 before it and after Join): read on the caller's thread.
    unsigned threads() const { return 1 + unsigned(threads_.size()); }
    // Workers whose work has not returned yet; under the lock.
    unsigned running() const { return running_; }
    // True once the workers were asked to end; under the lock.
    bool stopping() const { return stopping_; }
    // Asks the workers to end and wakes the idle ones; under the lock. A user whose workers
    // sleep in Sleepers of its own wakes those too.
    void Stop();
    // Waits for every worker to end; without the lock.
    void Join();

    std::mutex mutex;
    Sleepers idle;   // workers with nothing to take
    Sleepers caller; // the caller's thread, waiting for the workers

  private:
    std::vector<std::thread> threads_;
    unsigned running_ = 0;
    bool stopping_ = false;
};

} // namespace parcelkit

/*
 * Runs one call's workers beside the caller's thread: Start launches them under the shared lock,
 * each lowers the running count and wakes the caller when its work returns, then Stop and Join end
 * them.
 */
#include "ops/worker_pool.h"

#include <new>
#include <system_error>

namespace parcelkit {

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        Stop();
    }
    // Joined outside the lock, since a finishing worker takes it to report.
    Join();
}

unsigned WorkerPool::Start(unsigned sharing, const std::function<void()>& work) {
    // The workers begin once every one has started: they take the lock first.
    std::lock_guard<std::mutex> lock(mutex);
    try {
        const unsigned workers = sharing > 1 ? sharing - 1 : 0;
        threads_.reserve(threads_.size() + workers);
        for (unsigned started = 0; started < workers; ++started) {
            threads_.emplace_back([this, work] {
                work();
                std::lock_guard<std::mutex> lock(mutex);
                --running_;
                caller.WakeOne();
            });
            // Counted only once its thread exists: sharing 4 asks for 3 workers, and if the third
            // fails to start, Start returns 3.
            ++running_;
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return threads();
}

void WorkerPool::Stop() {
    stopping_ = true;
    idle.WakeAll();
}

void WorkerPool::Join() {
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

} // namespace parcelkit

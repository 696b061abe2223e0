// The thread count of an operation and the pool of threads that share its work.
#include "ops/threads.h"
#include "ops/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace parcelkit {
namespace {

TEST(ThreadCount, EnvironmentTextIsAPlainNumberHeldToTheMaximum) {
    const struct {
        const char* text;
        unsigned expected;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"1", 1},
        {"2", 2},
        {"0", 0},
        {"8", 8},
        {"9", 8},
        {"12", 8},
        {"007", 7},
        {"garbage", 0},
        {"2x", 0},
        {" 3", 0},
        {"3 ", 0},
        {"-1", 0},
        {"+2", 0},
        {"0x4", 0},
        {"99999999999999999999999", 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseThreadCount(c.text), c.expected) << (c.text ? c.text : "(unset)");
}

TEST(ThreadCount, RequestBeatsEnvironmentWhichBeatsTheCores) {
    const struct {
        unsigned requested;
        const char* environment;
        unsigned cores;
        unsigned expected;
    } cases[] = {
        {0, nullptr, 4, 4},  // default: the cores
        {0, nullptr, 2, 2},  //
        {0, nullptr, 64, 8}, // at most the maximum
        {0, nullptr, 0, 1},  // cores unknown: the caller's thread alone
        {0, "1", 4, 1},      // the environment: 1 is the one-thread path
        {0, "3", 2, 3},      // more threads than cores when asked for
        {0, "0", 4, 4},      // 0 and garbage ask for nothing
        {0, "lots", 4, 4},   //
        {0, "100000", 4, 8}, //
        {2, "5", 4, 2},      // the caller's request beats the environment
        {1, nullptr, 8, 1},  //
        {40, nullptr, 2, 8}, //
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseThreadCount(c.requested, c.environment, c.cores), c.expected)
            << c.requested << " / " << (c.environment ? c.environment : "(unset)") << " / "
            << c.cores;
}

TEST(WorkerPool, StartsOneWorkerFewerThanThreadsAndEveryOneHasEndedWhenThePoolGoes) {
    for (unsigned threads : {0u, 1u, 2u, 5u}) {
        std::atomic<unsigned> finished{0};
        unsigned sharing = 0;
        {
            WorkerPool pool;
            sharing = pool.Start(threads, [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++finished;
            });
            EXPECT_EQ(pool.threads(), sharing);
            // Only a machine out of threads starts fewer.
            EXPECT_EQ(sharing, std::max(threads, 1u)) << threads << " threads";
        }
        EXPECT_EQ(finished.load(), sharing - 1) << threads << " threads";
    }
}

TEST(WorkerPool, StopWakesIdleWorkersAndTheCallerSeesTheLastOneEnd) {
    WorkerPool pool;
    unsigned idle = 0; // workers that went to sleep, under the pool's lock
    const unsigned sharing = pool.Start(4, [&] {
        std::unique_lock<std::mutex> lock(pool.mutex);
        ++idle;
        pool.caller.WakeOne();
        pool.idle.Sleep(lock, [&] { return pool.stopping(); });
    });
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.caller.Sleep(lock, [&] { return idle == sharing - 1; });
    EXPECT_EQ(pool.running(), sharing - 1);
    pool.Stop();
    // Each worker that ends wakes the caller: the last one leaves no worker running.
    pool.caller.Sleep(lock, [&] { return pool.running() == 0; });
    lock.unlock();
    pool.Join();
    EXPECT_EQ(pool.threads(), 1u);
}

} // namespace
} // namespace parcelkit

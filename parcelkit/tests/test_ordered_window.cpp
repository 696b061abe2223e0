// The ordered window: runs claimed in order and never twice, items consumed in order through
// a ring of fixed size, and a stop point that only goes down.
#include "ops/ordered_window.h"
#include "ops/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parcelkit {
namespace {

constexpr ItemState W = ItemState::Waiting;
constexpr ItemState D = ItemState::Done;

TEST(OrderedWindow, RunsBeginAtTheFirstWaitingItemAndEndAtTheLimits) {
    const struct {
        const char* what;
        std::vector<ItemState> states;
        std::vector<uint64_t> taken; // taken before the claim, as the consumer may
        uint64_t stop;
        uint64_t most;
        uint64_t breakAt; // the first item that does not join the run before it
        ItemRun expected;
    } cases[] = {
        {"as many as allowed", {W, W, W, W, W}, {}, UINT64_MAX, 3, UINT64_MAX, {0, 3}},
        {"to the newest", {W, W}, {}, UINT64_MAX, 8, UINT64_MAX, {0, 2}},
        {"done items first are passed", {D, D, W, W}, {}, UINT64_MAX, 8, UINT64_MAX, {2, 4}},
        {"taken items first are passed", {W, W, W}, {0}, UINT64_MAX, 8, UINT64_MAX, {1, 3}},
        {"a taken item later stays in", {W, W, W}, {1}, UINT64_MAX, 8, UINT64_MAX, {0, 3}},
        {"until an item does not join", {W, W, W, W}, {}, UINT64_MAX, 8, 2, {0, 2}},
        {"the first one always", {W, W}, {}, UINT64_MAX, 8, 1, {0, 1}},
        {"before the stop point", {W, W, W, W}, {}, 2, 8, UINT64_MAX, {0, 2}},
        {"nothing before the stop point", {W, W}, {}, 0, 8, UINT64_MAX, {0, 0}},
        {"nothing waiting", {D, D}, {}, UINT64_MAX, 8, UINT64_MAX, {2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrderedWindow<int> window(8);
        for (ItemState state : c.states)
            window.Push(0, state);
        for (uint64_t sequence : c.taken)
            EXPECT_TRUE(window.Take(sequence));
        window.StopAt(c.stop);
        const ItemRun run = window.ClaimRun(c.most, [&](uint64_t first, uint64_t sequence) {
            EXPECT_EQ(first, c.expected.first);
            return sequence < c.breakAt;
        });
        EXPECT_EQ(run.first, c.expected.first);
        EXPECT_EQ(run.end, c.expected.end);
        EXPECT_EQ(window.Claimable(), std::min<uint64_t>(c.states.size(), c.stop) - run.end);
    }
}

TEST(OrderedWindow, RunsFollowEachOtherAndTheConsumerMovesTheClaimsOn) {
    OrderedWindow<int> window(8);
    for (int i = 0; i < 6; ++i)
        window.Push(i, W);
    const ItemRun a = window.ClaimRun(2);
    const ItemRun b = window.ClaimRun(2);
    EXPECT_EQ(a.first, 0u);
    EXPECT_EQ(a.end, 2u);
    EXPECT_EQ(b.first, 2u);
    EXPECT_EQ(b.end, 4u);
    // Items a run holds stay Waiting: the first taker has them.
    EXPECT_EQ(window.state(1), W);
    EXPECT_TRUE(window.Take(1));
    EXPECT_FALSE(window.Take(1));
    window.Finish(1);
    EXPECT_FALSE(window.Take(1));
    EXPECT_EQ(window.state(1), D);
    // The consumer goes past every claim: the next run begins at its front.
    for (int i = 0; i < 5; ++i)
        window.Pop();
    EXPECT_EQ(window.Claimable(), 1u);
    const ItemRun c = window.ClaimRun(8);
    EXPECT_EQ(c.first, 5u);
    EXPECT_EQ(c.end, 6u);
    EXPECT_EQ(window[5], 5);
}

TEST(OrderedWindow, TheRingKeepsSequenceNumbersAndLetsConsumedItemsGo) {
    OrderedWindow<std::shared_ptr<std::string>> window(3);
    std::vector<std::weak_ptr<std::string>> pushed;
    for (uint64_t sequence = 0; sequence < 10; ++sequence) {
        if (window.full()) {
            EXPECT_EQ(window.end() - window.first(), 3u);
            window.Pop();
            // What a consumed item held goes at once, not when its place is used again.
            EXPECT_TRUE(pushed[window.first() - 1].expired());
        }
        auto item = std::make_shared<std::string>(std::to_string(sequence));
        pushed.push_back(item);
        window.Push(std::move(item), W);
        EXPECT_EQ(window.end(), sequence + 1);
    }
    for (uint64_t sequence = window.first(); sequence < window.end(); ++sequence)
        EXPECT_EQ(*window[sequence], std::to_string(sequence));
    EXPECT_EQ(window.first(), 7u);
}

TEST(OrderedWindow, TheStopPointOnlyGoesDownAlsoFromManyThreadsAtOnce) {
    OrderedWindow<int> window(1);
    EXPECT_EQ(window.stop(), UINT64_MAX);
    window.StopAt(40);
    window.StopAt(50);
    EXPECT_EQ(window.stop(), 40u);
    std::vector<std::thread> threads;
    for (uint64_t sequence : {39u, 12u, 30u, 17u, 25u, 13u})
        threads.emplace_back([&window, sequence] {
            for (uint64_t below = sequence; below < sequence + 1000; ++below)
                window.StopAt(below);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(window.stop(), 12u);
}

// Workers claim runs and finish their items out of order while the caller's thread consumes
// them in order and takes any whose turn comes before a worker starts it, as the pack's
// writer does: each item is handled once, and consumed in order, on every thread count.
TEST(OrderedWindow, WithAWorkerPoolEveryItemIsHandledOnceAndConsumedInOrder) {
    constexpr uint64_t kItems = 5000;
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        struct Item {
            uint64_t value = 0;
            unsigned handled = 0;
        };
        OrderedWindow<Item> window(64);
        std::vector<uint64_t> consumed;
        WorkerPool pool;
        // Handles an item its thread has taken: outside the lock.
        const auto handle = [&](uint64_t sequence, std::unique_lock<std::mutex>& lock) {
            lock.unlock();
            window[sequence].value = sequence * 3;
            ++window[sequence].handled;
            lock.lock();
            window.Finish(sequence);
        };
        pool.Start(threads, [&] {
            std::unique_lock<std::mutex> lock(pool.mutex);
            for (;;) {
                pool.idle.Sleep(lock, [&] { return pool.stopping() || window.Claimable() > 0; });
                if (pool.stopping())
                    return;
                const ItemRun run = window.ClaimRun(1 + window.Claimable() / 4);
                for (uint64_t sequence = run.first; sequence < run.end; ++sequence)
                    if (window.Take(sequence)) {
                        handle(sequence, lock);
                        pool.caller.WakeOne();
                    }
            }
        });
        std::unique_lock<std::mutex> lock(pool.mutex);
        for (uint64_t pushed = 0; pushed < kItems || !window.empty();) {
            if (pushed < kItems && !window.full()) {
                window.Push(Item{}, W);
                ++pushed;
                pool.idle.WakeOne();
                continue;
            }
            const uint64_t front = window.first();
            if (window.Take(front))
                handle(front, lock);
            pool.caller.Sleep(lock, [&] { return window.state(front) == D; });
            EXPECT_EQ(window[front].value, front * 3);
            EXPECT_EQ(window[front].handled, 1u) << "item " << front;
            consumed.push_back(front);
            window.Pop();
        }
        pool.Stop();
        lock.unlock();
        pool.Join();
        ASSERT_EQ(consumed.size(), kItems);
        for (uint64_t i = 0; i < kItems; ++i)
            ASSERT_EQ(consumed[i], i);
    }
}

} // namespace
} // namespace parcelkit

// The thread count of an operation and the worker group that runs its threads.
#include "ops/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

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

TEST(WorkerGroup, EveryThreadHasEndedWhenTheGroupGoes) {
    std::atomic<unsigned> finished{0};
    unsigned started = 0;
    {
        WorkerGroup group;
        started = group.Start(4, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
        });
        EXPECT_GE(started, 1u);
    }
    EXPECT_EQ(finished.load(), started);
}

} // namespace
} // namespace parcelkit

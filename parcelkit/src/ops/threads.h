// Worker threads of one pack or unpack: how many to use, and a group of them that never
// outlives the call that started it.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace parcelkit {

// The most worker threads one operation uses.
constexpr unsigned kMaxThreads = 8;

// The environment variable that overrides the default thread count.
constexpr char kThreadsVariable[] = "PARCELKIT_THREADS";

// The thread count a text asks for: a decimal number from 1 up, held to kMaxThreads. 0 for no
// text, an empty one, 0 or anything that is not a plain number: the text asks for nothing.
unsigned ParseThreadCount(const char* text);

// The threads an operation uses: `requested` when it is not 0 (held to kMaxThreads), else
// what the environment text asks for, else the machine's cores (`cores`, 0 when unknown,
// counts as one), at most kMaxThreads. 1 means the work runs on the caller's thread alone.
unsigned ChooseThreadCount(unsigned requested, const char* environmentText, unsigned cores);

// ChooseThreadCount with the process's environment and the machine's cores.
unsigned ThreadCount(unsigned requested);

// Threads that run one job each and are joined when the group goes: threads started for a
// call end with it. Starting a thread can fail (no resources); the group then has fewer, and
// the work must still finish with none.
class WorkerGroup {
  public:
    WorkerGroup() = default;
    ~WorkerGroup() { Join(); }
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // Starts up to `count` threads running `job`; returns how many started.
    unsigned Start(unsigned count, const std::function<void()>& job);
    void Join();

  private:
    std::vector<std::thread> threads_;
};

} // namespace parcelkit

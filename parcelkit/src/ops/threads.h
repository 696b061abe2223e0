// How many threads one pack or unpack uses.
#pragma once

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

} // namespace parcelkit

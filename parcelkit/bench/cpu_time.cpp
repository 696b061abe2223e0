/*
 * Measures CPU time (user + system) through getrusage, for the whole process or the calling
 * thread, and reads peak resident memory from /proc/self/status.
 */
#include "cpu_time.h"

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

double UsageSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    // A timeval of 2 s and 500000 µs gives 2.5.
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

double CpuSeconds() {
    return UsageSeconds(RUSAGE_SELF);
}

double ThreadCpuSeconds() {
    // RUSAGE_THREAD is specific to Linux.
    return UsageSeconds(RUSAGE_THREAD);
}

long PeakMemoryKib() {
    // getrusage's ru_maxrss would count the memory of the parent that started the program.
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    long peak = 0;
    char line[256];
    // Returns 0 when no VmHWM line is found.
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1)
            break;
    std::fclose(status);
    return peak;
}

// Concurrency benchmark: packs each folder given into its own archive, all at once, one
// thread per folder, and prints the wall seconds from the start of the first pack to the end
// of the last one, then the CPU seconds (user + system) of the process.
//
//   concurrent_bench <archive-folder> <folder> [<folder> ...]
//
// run-bench compares one such pack with two at once: on a machine with two free cores the
// two take no longer than one, unless something in the library serialises them.
#include "core/operation.h"
#include "ops/pack.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <archive-folder> <folder> [<folder> ...]\n", argv[0]);
        return 2;
    }
    const std::string archives = argv[1];
    std::vector<std::thread> threads;
    std::vector<char> packed(size_t(argc - 2), 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 2; i < argc; ++i) {
        threads.emplace_back([&, i] {
            parcelkit::Operation operation;
            const std::string archive = archives + "/concurrent-" + std::to_string(i - 2) + ".rel";
            packed[size_t(i - 2)] = parcelkit::PackFolder(operation, archive.c_str(), argv[i]);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    for (size_t i = 0; i < packed.size(); ++i) {
        if (!packed[i]) {
            std::fprintf(stderr, "packing %s failed\n", argv[i + 2]);
            return 1;
        }
    }
    std::printf("%.4f %.4f\n", wall.count(), CpuSeconds());
    return 0;
}

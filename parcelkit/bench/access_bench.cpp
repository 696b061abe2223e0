// Random-access benchmark (Google Benchmark): the extended C API reading the entries of an
// archive of 30,000 files in reverse and in random order, described and read by index or found
// by name, against libzip on the same archive converted to a standard .zip.
//
// The archives are made once in $PARCELKIT_BENCH_DIR (default /dev/shm/parcelkit-access-bench)
// and kept between runs. Each benchmark iteration visits every entry once; the items per
// second are entries.
#include "parcelkit_api.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t kEntries = 30000;

std::string NameOf(size_t i) {
    return "d" + std::to_string(i / 1000) + "/file" + std::to_string(i) + ".txt";
}

struct Corpus {
    std::string rel;
    std::string zip;
    std::vector<size_t> reverse;
    std::vector<size_t> random;
};

// Makes the folder of kEntries small files, packs it and converts the archive, unless a
// run before did.
const Corpus& TheCorpus() {
    static const Corpus corpus = [] {
        const char* dir = std::getenv("PARCELKIT_BENCH_DIR");
        const std::filesystem::path root = dir ? dir : "/dev/shm/parcelkit-access-bench";
        Corpus made{(root / "corpus.rel").string(), (root / "corpus.zip").string(), {}, {}};
        if (!std::filesystem::exists(made.zip)) {
            const std::filesystem::path tree = root / "tree";
            for (size_t i = 0; i < kEntries; ++i) {
                const std::filesystem::path file = tree / NameOf(i);
                std::filesystem::create_directories(file.parent_path());
                std::ofstream(file) << "entry " << i << ' ' << std::string(i % 200, 'x') << '\n';
            }
            parcelkit_failure* failure = parcelkit_failure_new();
            if (parcelkit_pack(tree.string().c_str(), made.rel.c_str(), nullptr, failure) ||
                parcelkit_convert(made.rel.c_str(), made.zip.c_str(), nullptr, failure))
                throw std::runtime_error(parcelkit_failure_text(failure));
            parcelkit_failure_free(failure);
            std::filesystem::remove_all(tree);
        }
        return made;
    }();
    return corpus;
}

// Every index of an archive of `count` entries, last first or in a seeded random order.
std::vector<size_t> Order(size_t count, bool random) {
    std::vector<size_t> order(count);
    std::iota(order.rbegin(), order.rend(), size_t(0));
    if (random)
        std::shuffle(order.begin(), order.end(), std::mt19937(2026));
    return order;
}

void Fail(benchmark::State& state, const std::string& what) {
    state.SkipWithError(what.c_str());
}

// The extended C API: describe and read every entry by index, in the order given.
void ParcelkitByIndex(benchmark::State& state, bool random) {
    parcelkit_reader* reader = nullptr;
    if (parcelkit_open(TheCorpus().rel.c_str(), nullptr, &reader, nullptr) != PARCELKIT_OK)
        return Fail(state, "cannot open the archive");
    const std::vector<size_t> order = Order(parcelkit_entry_count(reader), random);
    std::vector<char> data(1 << 16);
    for (auto _ : state) {
        for (const size_t index : order) {
            parcelkit_entry entry;
            size_t length = 0;
            if (parcelkit_describe(reader, index, &entry, nullptr) ||
                parcelkit_read(reader, index, data.data(), data.size(), &length, nullptr))
                return Fail(state, "an entry does not read");
            benchmark::DoNotOptimize(data.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * order.size()));
    parcelkit_close(reader);
}

// libzip: stat and read every entry by index, in the order given.
void LibzipByIndex(benchmark::State& state, bool random) {
    int error = 0;
    zip_t* archive = zip_open(TheCorpus().zip.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        return Fail(state, "libzip cannot open the archive");
    const std::vector<size_t> order = Order(size_t(zip_get_num_entries(archive, 0)), random);
    std::vector<char> data(1 << 16);
    for (auto _ : state) {
        for (const size_t index : order) {
            zip_stat_t stat;
            zip_file_t* file = nullptr;
            if (zip_stat_index(archive, index, 0, &stat) != 0 ||
                !(file = zip_fopen_index(archive, index, 0)) ||
                zip_fread(file, data.data(), data.size()) != zip_int64_t(stat.size))
                return Fail(state, "libzip: an entry does not read");
            zip_fclose(file);
            benchmark::DoNotOptimize(data.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * order.size()));
    zip_close(archive);
}

// Finding every entry by name, in random order: parcelkit_locate and zip_name_locate. The
// first lookup of a reader makes its table of names, and is timed with the rest.
void ParcelkitByName(benchmark::State& state) {
    const std::vector<size_t> order = Order(kEntries, true);
    for (auto _ : state) {
        parcelkit_reader* reader = nullptr;
        if (parcelkit_open(TheCorpus().rel.c_str(), nullptr, &reader, nullptr) != PARCELKIT_OK)
            return Fail(state, "cannot open the archive");
        for (const size_t i : order) {
            size_t index = 0;
            if (parcelkit_locate(reader, NameOf(i).c_str(), &index, nullptr) != PARCELKIT_OK)
                return Fail(state, "a name is not found");
            benchmark::DoNotOptimize(index);
        }
        parcelkit_close(reader);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * order.size()));
}

void LibzipByName(benchmark::State& state) {
    const std::vector<size_t> order = Order(kEntries, true);
    for (auto _ : state) {
        int error = 0;
        zip_t* archive = zip_open(TheCorpus().zip.c_str(), ZIP_RDONLY, &error);
        if (!archive)
            return Fail(state, "libzip cannot open the archive");
        for (const size_t i : order) {
            const zip_int64_t index = zip_name_locate(archive, NameOf(i).c_str(), 0);
            if (index < 0)
                return Fail(state, "libzip: a name is not found");
            benchmark::DoNotOptimize(index);
        }
        zip_close(archive);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * order.size()));
}

BENCHMARK_CAPTURE(ParcelkitByIndex, reverse, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibzipByIndex, reverse, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParcelkitByIndex, random, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibzipByIndex, random, true)->Unit(benchmark::kMillisecond);
BENCHMARK(ParcelkitByName)->Unit(benchmark::kMillisecond);
BENCHMARK(LibzipByName)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

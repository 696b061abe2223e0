// The pack on worker threads: the archive is byte for byte the one a pack on one thread
// makes, and the first failure in the walk's order decides, whatever the thread count.
#include "core/operation.h"
#include "ops/pack.h"
#include "ops/pack_pipeline.h"
#include "os/os.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"
#include "support/tree_snapshot.h"
#include "write/split_deflate.h"
#include "write/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace parcelkit {
namespace {

using test::JoinPath;
using test::ReadWholeFile;
using test::WriteWholeFile;

const unsigned kThreadCounts[] = {2, 3, 8};

// Bytes that deflate hardly at all.
std::string NoiseBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525 + 1013904223;
        c = char(seed >> 24);
    }
    return bytes;
}

class PackPipelineTest : public testing::Test {
  protected:
    // Folder entries carry the moment they are added: the clock stands still, so that packs
    // made one after another can be compared byte for byte.
    void SetUp() override { os::FreezeClock(test::FileTimeOfUtc(2024, 5, 6, 7, 8, 10)); }
    void TearDown() override { os::FreezeClock(0); }

    std::string Root() const { return folder_.Path("root"); }
    std::string At(const std::string& relative) const { return folder_.Path("root/" + relative); }

    // Packs the tree with the thread count into a fresh archive; the operation tells why a
    // pack failed.
    bool Pack(unsigned threads, const std::string& archive, Operation* operation) {
        operation->threads = threads;
        return PackFolder(*operation, archive.c_str(), Root().c_str());
    }
    std::string PackBytes(unsigned threads) {
        const std::string archive = folder_.Path("t" + std::to_string(threads) + ".rel");
        Operation operation;
        EXPECT_TRUE(Pack(threads, archive, &operation)) << threads << " threads";
        return ReadWholeFile(archive);
    }

    test::TempFolder folder_;
};

TEST_F(PackPipelineTest, ArchiveIsTheOneThreadArchiveByteForByte) {
    test::WriteSampleTree(Root());
    // Many small files, more than the walk may queue ahead of the writer (which then takes
    // files that workers have claimed but not started), sizes at the edges of the 16 KiB read
    // blocks, incompressible and stored data, stored files that together take more memory
    // than the pack holds at once (the last wait until the writer has written the others),
    // and a file too large to be prepared in memory, which the writer reads itself while the
    // workers go on with the files after it.
    for (int i = 0; i < 2500; ++i)
        WriteWholeFile(At("many/f" + std::to_string(i) + ".txt"),
                       std::string(size_t(i % 300) * 37, char('a' + i % 26)) + std::to_string(i));
    for (size_t size : {16383, 16384, 16385, 32768})
        WriteWholeFile(At("edges/e" + std::to_string(size)), std::string(size, 'e'));
    WriteWholeFile(At("media/noise.jpg"), NoiseBytes(300000, 1));
    WriteWholeFile(At("media/packed.zip"), NoiseBytes(70000, 2));
    WriteWholeFile(At("media/large.bin"), NoiseBytes(5 << 20, 3));
    WriteWholeFile(At("media/large.gz"), NoiseBytes(5 << 20, 4));
    WriteWholeFile(At("media/huge.gz"), NoiseBytes(17 << 20, 15));
    for (uint32_t i = 0; i < 10; ++i)
        WriteWholeFile(At("media/stored" + std::to_string(i) + ".zip"),
                       NoiseBytes((4 << 20) - 1, 5 + i));
    WriteWholeFile(At("media/after.txt"), "after the large files");
    test::MakeFolders(At("empty/deeper"));

    // A first pack reads every file once, so that no later one changes an access time.
    PackBytes(1);
    const std::string single = PackBytes(1);
    ASSERT_EQ(test::DecodeArchive(single).entries.size(), test::WalkOrder(Root()).size());
    for (unsigned threads : kThreadCounts)
        EXPECT_TRUE(PackBytes(threads) == single) << threads << " threads";
}

TEST_F(PackPipelineTest, FirstFailureInTheWalksOrderDecides) {
    for (int i = 0; i < 60; ++i)
        WriteWholeFile(At("files/f" + std::to_string(i)), std::string(size_t(i) * 999, 'x'));
    // A folder whose names grow past what a path can hold: the walk itself fails in it.
    std::string deep = "files/deep";
    while (Root().size() + deep.size() < 300)
        deep += "/" + std::string(40, 'd');
    test::MakeFolders(At(deep));

    // The files in the order the walk meets them: the order of their folder's listing (the
    // folder below them is too deep to be listed on every platform).
    std::vector<std::string> files;
    size_t filesBeforeDeep = 0; // the walk fails in "deep" after this many files
    for (const auto& item : std::filesystem::directory_iterator(test::FsPath(At("files")))) {
        if (item.is_directory())
            filesBeforeDeep = files.size();
        else
            files.push_back("files/" + test::NarrowPath(item.path().filename()));
    }
    const struct {
        const char* what;
        std::vector<size_t> held; // files held open without sharing, by position in the walk
    } cases[] = {
        {"two files that cannot be opened", {20, 45}},
        {"a file early, then the walk", {3}},
        {"a file late, after the walk failed", {58}},
        {"only the walk", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<os::File*> held;
        for (size_t position : c.held)
            held.push_back(os::OpenFile(At(files[position]).c_str(), os::kRead, os::kShareNone,
                                        os::kOpenExisting, os::kAttrNormal));
        const std::string archive = folder_.Path("fail.rel");
        WriteWholeFile(archive, "the old archive");

        Operation single;
        EXPECT_FALSE(Pack(1, archive, &single));
        EXPECT_NE(single.failure.reason, PARCELKIT_REASON_NONE);
        // The file that comes first in the walk's order is the one reported, unless the walk
        // fails before it.
        if (!c.held.empty() && c.held[0] < filesBeforeDeep) {
            EXPECT_EQ(single.failure.reason, PARCELKIT_REASON_SYSTEM);
            EXPECT_EQ(single.failure.path, JoinPath(Root(), files[c.held[0]]));
        } else {
            EXPECT_EQ(single.failure.reason, PARCELKIT_REASON_NAME_TOO_LONG);
        }
        for (unsigned threads : kThreadCounts) {
            Operation parallel;
            EXPECT_FALSE(Pack(threads, archive, &parallel)) << threads << " threads";
            EXPECT_EQ(parallel.failure.reason, single.failure.reason) << threads << " threads";
            EXPECT_EQ(parallel.failure.path, single.failure.path) << threads << " threads";
            EXPECT_EQ(parallel.failure.entry, single.failure.entry) << threads << " threads";
            EXPECT_EQ(ReadWholeFile(archive), "the old archive") << threads << " threads";
        }
        for (os::File* file : held)
            os::CloseFile(file);
    }
}

TEST_F(PackPipelineTest, HeldMemoryStaysWithinASmallBudget) {
    const PipelineLimits limits{uint64_t(1) << 20, uint64_t(256) << 10, uint64_t(512) << 10};
    // Small files, counted once done; files that wait for room in the budget; files too large
    // to be prepared, left to the writer; and a file deflated in blocks, whose first block the
    // writer takes even beyond the budget.
    for (int i = 0; i < 40; ++i)
        WriteWholeFile(At("small/f" + std::to_string(i)), NoiseBytes(size_t(i) * 1500, i));
    for (uint32_t i = 0; i < 8; ++i)
        WriteWholeFile(At("mid/n" + std::to_string(i)), NoiseBytes(300000 + i * 25000, 50 + i));
    WriteWholeFile(At("mid/writer.bin"), NoiseBytes(700000, 60));
    WriteWholeFile(At("split.txt"), std::string(kSplitThreshold + 1, 's'));

    PackBytes(1);
    const std::string single = PackBytes(1);
    Compressor compressor(kDeflateLevel);
    ASSERT_TRUE(compressor.Start());
    const uint64_t writerBlock = SplitBlockMemory(compressor);
    for (unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string archive = folder_.Path("budget.rel");
        Operation operation;
        ArchiveWriter* writer = CreateArchive(archive.c_str(), operation);
        ASSERT_NE(writer, nullptr);
        uint64_t peak = 0;
        {
            PackPipeline pipeline(writer, threads, limits);
            Walk walk{operation, operation, pipeline, {}, {}, {}};
            std::strcpy(walk.sourcePath, Root().c_str());
            EXPECT_TRUE(WalkFolder(walk));
            EXPECT_TRUE(pipeline.Finish());
            peak = pipeline.PeakMemory();
        }
        ASSERT_EQ(CloseArchive(writer), kArchiveOk);
        EXPECT_TRUE(ReadWholeFile(archive) == single);
        // Beyond the budget: the writer's next entry or its first block, whichever is larger,
        // and one small file for each thread.
        EXPECT_LE(peak, limits.budget + std::max(limits.nextEntryAllowance, writerBlock) +
                            threads * kPagedSize);
        EXPECT_GE(peak, limits.budget / 2) << "the files should have filled the budget";
    }
}

} // namespace
} // namespace parcelkit

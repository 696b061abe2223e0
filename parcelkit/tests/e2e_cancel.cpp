// A cancelled operation stops at the next entry or block of data and fails like any other
// failure: what was there stays, no file of the operation is left, and the failure names the
// cancel. The flag is set by a progress observer at a chosen entry, either as the entry
// begins or at its first block of data.
#include "api/run_request.h"
#include "core/operation.h"
#include "core/progress.h"
#include "ops/convert.h"
#include "ops/pack_pipeline.h"
#include "ops/unpack_workers.h"
#include "os/os.h"
#include "parcelkit.h"
#include "read/raw_archive.h"
#include "read/reader.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace parcelkit {
namespace {

using test::JoinPath;
using test::SnapshotTree;
using test::Tree;
using test::WriteWholeFile;

// Where the flag goes up: as the chosen entry begins, or at the first block of data from it
// on (a folder entry has none).
enum class At { EntryStart, FirstBlock };

// Sets the cancel flag at entry `entry` (from 0) and counts the entries begun after it.
class CancelAt final : public ProgressObserver {
  public:
    CancelAt(std::atomic<bool>& flag, unsigned entry, At at)
        : flag_(flag), entry_(entry), at_(at) {}

    void EntryStarted(const char*) override {
        if (flag_)
            ++startedAfter_;
        else if (++started_ == entry_ + 1 && at_ == At::EntryStart)
            Fire();
    }
    void DataProcessed(uint32_t) override {
        if (flag_)
            ++blocksAfter_;
        else if (started_ >= entry_ + 1 && at_ == At::FirstBlock)
            Fire();
    }

    bool fired() const { return flag_; }
    // The entry during which the flag went up.
    unsigned firedAt() const { return firedAt_; }
    unsigned startedAfter() const { return startedAfter_; }
    // Blocks of data read after the flag went up.
    unsigned blocksAfter() const { return blocksAfter_; }

  private:
    void Fire() {
        firedAt_ = started_ - 1;
        flag_ = true;
    }

    std::atomic<bool>& flag_;
    const unsigned entry_;
    const At at_;
    unsigned started_ = 0;
    unsigned firedAt_ = 0;
    unsigned startedAfter_ = 0;
    unsigned blocksAfter_ = 0;
};

// The source tree: files of several blocks each, so that a cancel can fall between blocks,
// around a folder.
void WriteSource(const std::string& root) {
    WriteWholeFile(JoinPath(root, "a.bin"), test::RandomBytes(200000, 1));
    WriteWholeFile(JoinPath(root, "sub/b.bin"), test::RandomBytes(300000, 2));
    WriteWholeFile(JoinPath(root, "sub/c.txt"), std::string(400000, 'c'));
    WriteWholeFile(JoinPath(root, "d.bin"), test::RandomBytes(100000, 3));
}

// The name under which the extract row writes entry `index` into out.
std::string ExtractedName(unsigned index) {
    return "entry" + std::to_string(index);
}

// One operation, run with an operation whose observer cancels it; true when it reported
// success.
struct CancelCase {
    const char* what;
    std::function<bool(const test::TempFolder&, Operation&)> run;
    // The entries before the cancelled one stay in out (the extract row): each is a file of
    // its own, and the one cancelled leaves nothing.
    bool keepsEarlierEntries;
};

class CancelTest : public ::testing::Test {
  protected:
    CancelTest() {
        WriteSource(work_.Path("src"));
        test::MakeFolders(work_.Path("in"));
        Operation pack;
        EXPECT_EQ(RunRequest(pack, PARCELKIT_PACK, PARCELKIT_KIND_RELEASE,
                             work_.Path("src").c_str(), work_.Path("in/full.rel").c_str()),
                  kResultOk);
    }

    // Runs the case cancelled at entries 0 and 2 (a.bin or a folder; one below sub), each as
    // it begins and at its first block. It must fail with the cancel as its reason, begin no
    // entry after it, and leave out as it was, with in/full.rel alone beside it.
    void ExpectCleanCancels(const CancelCase& c) {
        for (const unsigned entry : {0u, 2u}) {
            for (const At at : {At::EntryStart, At::FirstBlock}) {
                SCOPED_TRACE(std::string(c.what) + ", entry " + std::to_string(entry) +
                             (at == At::EntryStart ? ", as it begins" : ", at a block of data"));
                std::filesystem::remove_all(test::FsPath(work_.Path("out")));
                WriteWholeFile(work_.Path("out/old.rel"), "the old archive");
                WriteWholeFile(work_.Path("out/mine.txt"), "the user's file");
                const Tree before = SnapshotTree(work_.Path("out"));

                std::atomic<bool> flag{false};
                CancelAt observer(flag, entry, at);
                Operation operation;
                operation.observer = &observer;
                operation.cancel = &flag;
                const bool ok = c.run(work_, operation);

                ASSERT_TRUE(observer.fired()) << "the fixture has too few entries or blocks";
                EXPECT_FALSE(ok);
                EXPECT_EQ(operation.failure.reason, PARCELKIT_REASON_CANCELLED);
                EXPECT_EQ(observer.startedAfter(), 0u) << "an entry began after the cancel";
                Tree after = SnapshotTree(work_.Path("out"));
                for (unsigned kept = 0; c.keepsEarlierEntries && kept < observer.firedAt(); ++kept)
                    after.erase(ExtractedName(kept));
                EXPECT_EQ(after, before);
                EXPECT_EQ(SnapshotTree(work_.Path("in")).size(), 1u) << "in holds full.rel alone";
            }
        }
    }

    test::TempFolder work_;
};

// Opens in/full.rel for reading with the release signatures.
ArchiveReader* OpenFull(const test::TempFolder& work, Operation& operation) {
    SetSignatures(operation.signatures, PackageKind::Release);
    return OpenArchive(work.Path("in/full.rel").c_str(), operation);
}

// Runs `each` for every entry of in/full.rel until one fails.
bool ForEachEntry(const test::TempFolder& work, Operation& operation,
                  const std::function<ArchiveResult(ArchiveReader*, int32_t)>& each) {
    ArchiveReader* archive = OpenFull(work, operation);
    EntryInfo info{};
    bool ok = archive && GetEntry(archive, -1, &info) == kArchiveOk;
    for (int32_t index = 0, count = info.index; ok && index < count; ++index)
        ok = each(archive, index) == kArchiveOk;
    CloseReader(archive);
    return ok;
}

std::function<bool(const test::TempFolder&, Operation&)> Request(int request, unsigned threads) {
    return [request, threads](const test::TempFolder& work, Operation& operation) {
        operation.threads = threads;
        const bool pack = request == PARCELKIT_PACK;
        return RunRequest(operation, request, PARCELKIT_KIND_RELEASE,
                          work.Path(pack ? "src" : "out").c_str(),
                          work.Path(pack ? "out/old.rel" : "in/full.rel").c_str()) == kResultOk;
    };
}

TEST_F(CancelTest, ACancelledOperationFailsAndLeavesWhatWasThere) {
    const auto extract = [](const test::TempFolder& work, Operation& operation) {
        return ForEachEntry(work, operation, [&](ArchiveReader* archive, int32_t index) {
            return ExtractEntry(archive, index, work.Path("out/" + ExtractedName(index)).c_str());
        });
    };
    const auto testEntries = [](const test::TempFolder& work, Operation& operation) {
        return ForEachEntry(work, operation, TestEntry);
    };
    // Removing an incomplete output is the caller's part of a conversion; the library's is
    // to stop.
    const auto convert = [](const test::TempFolder& work, Operation& operation) {
        RawArchive raw;
        ArchiveFormat rel{};
        ArchiveFormat zip{};
        EXPECT_TRUE(FormatOfPath("x.rel", &rel) && FormatOfPath("x.zip", &zip));
        EXPECT_EQ(ReadRawArchive(work.Path("in/full.rel").c_str(), rel.signatures, &raw).issue,
                  ArchiveIssue::None);
        const std::string output = work.Path("converted.zip");
        const Failure finding = WriteConvertedArchive(raw, rel, output.c_str(), zip, &operation);
        EXPECT_TRUE(finding.issue == ArchiveIssue::None || finding.issue == ArchiveIssue::Cancelled)
            << int(finding.issue);
        std::remove(output.c_str());
        return finding.issue == ArchiveIssue::None;
    };
    const std::vector<CancelCase> cases = {
        {"pack on one thread", Request(PARCELKIT_PACK, 1), false},
        {"pack on four threads", Request(PARCELKIT_PACK, 4), false},
        {"extract", extract, true},
        {"test", testEntries, false},
        {"convert", convert, false},
    };
    for (const CancelCase& c : cases)
        ExpectCleanCancels(c);
}

// Packs `folder` into out/old.rel on `threads` threads, cancelled at `at` of its first entry.
// It must fail with the cancel as its reason, read no block after it, and leave out as it was.
void ExpectCancelledPack(const test::TempFolder& work, const char* folder, unsigned threads,
                         At at) {
    std::filesystem::remove_all(test::FsPath(work.Path("out")));
    WriteWholeFile(work.Path("out/old.rel"), "the old archive");
    const Tree before = SnapshotTree(work.Path("out"));
    std::atomic<bool> flag{false};
    CancelAt observer(flag, 0, at);
    Operation operation;
    operation.observer = &observer;
    operation.cancel = &flag;
    operation.threads = threads;
    EXPECT_EQ(RunRequest(operation, PARCELKIT_PACK, PARCELKIT_KIND_RELEASE,
                         work.Path(folder).c_str(), work.Path("out/old.rel").c_str()),
              kResultFailed);
    EXPECT_TRUE(observer.fired());
    EXPECT_EQ(operation.failure.reason, PARCELKIT_REASON_CANCELLED);
    EXPECT_EQ(observer.blocksAfter(), 0u) << "blocks were read after the cancel";
    EXPECT_EQ(SnapshotTree(work.Path("out")), before);
}

// A pack stops at the block of data where the flag goes up and keeps the old archive. A file
// larger than any a worker prepares whole is the writer's, deflated in blocks on every
// thread: none of its remaining megabytes is read. A smaller one may be prepared whole by a
// worker, so that the flag goes up only once its data is written: the old archive stays all
// the same.
TEST_F(CancelTest, APackStopsWithinALargeFile) {
    const size_t writers = size_t(PipelineLimits{}.largestPrepared) + (1u << 20);
    for (const size_t size : {writers, size_t(6) << 20}) {
        std::filesystem::remove_all(test::FsPath(work_.Path("big")));
        WriteWholeFile(work_.Path("big/large.bin"), test::RandomBytes(size, 4));
        for (const unsigned threads : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
            ExpectCancelledPack(work_, "big", threads, At::FirstBlock);
        }
    }
}

// The flag goes up as the last entry, an empty folder, begins: nothing is looked at after it
// but the commit, which must still keep the old archive.
TEST_F(CancelTest, ACancelAfterTheLastEntryKeepsTheOldArchive) {
    test::MakeFolders(work_.Path("tree/empty"));
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ExpectCancelledPack(work_, "tree", threads, At::EntryStart);
    }
}

// On several threads the observer hears of entries only once they are done, too late to
// choose the entry: the unpack workers are cancelled before they start (below).
TEST_F(CancelTest, ACancelledUnpackLeavesTheDestinationAsItWas) {
    ExpectCleanCancels({"unpack on one thread", Request(PARCELKIT_UNPACK, 1), false});
}

TEST_F(CancelTest, UnpackWorkersStopEveryThreadOnceCancelled) {
    Operation operation;
    ArchiveReader* archive = OpenFull(work_, operation);
    ASSERT_NE(archive, nullptr);
    EntryInfo info{};
    std::vector<ExtractJob> jobs;
    GetEntry(archive, -1, &info);
    for (int32_t index = 0, count = info.index; index < count; ++index) {
        ASSERT_EQ(GetEntry(archive, index, &info), kArchiveOk);
        const bool folder = (info.attributes & os::kAttrDirectory) != 0;
        const std::string path = work_.Path("out/" + std::string(info.name));
        if (folder)
            test::MakeFolders(path);
        jobs.push_back({index, info.name, path, folder, info.uncompressedSize, {}});
    }
    CloseReader(archive);
    const Tree before = SnapshotTree(work_.Path("out"));

    std::atomic<bool> flag{true};
    operation.cancel = &flag;
    // Folder entries have nothing to extract: only those before the first file count as done.
    size_t folders = 0;
    while (folders < jobs.size() && jobs[folders].folder)
        ++folders;
    EXPECT_EQ(ExtractOnWorkers(operation, work_.Path("in/full.rel").c_str(), jobs, 4), folders);
    EXPECT_EQ(operation.failure.reason, PARCELKIT_REASON_CANCELLED);
    EXPECT_EQ(SnapshotTree(work_.Path("out")), before);
}

} // namespace
} // namespace parcelkit

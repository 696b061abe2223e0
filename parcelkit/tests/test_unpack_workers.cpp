// The unpack on worker threads: the tree, the times, the progress and the reported failure
// are those of an unpack on one thread, whatever the thread count.
#include "core/operation.h"
#include "core/progress.h"
#include "ops/pack.h"
#include "ops/unpack.h"
#include "support/archive_fixture.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace parcelkit {
namespace {

using test::FixtureEntry;
using test::WriteWholeFile;

const unsigned kThreadCounts[] = {2, 3, 8};

// What an unpack told its observer.
class Recorder final : public ProgressObserver {
  public:
    void EntryStarted(const char* name) override { names.push_back(name); }
    void DataProcessed(uint32_t bytes) override { total += bytes; }

    std::vector<std::string> names;
    uint64_t total = 0;
};

// The tree below `root` and the last write time of each of its files.
struct Unpacked {
    test::Tree tree;
    std::map<std::string, uint64_t> writeTimes;
    bool operator==(const Unpacked& other) const {
        return tree == other.tree && writeTimes == other.writeTimes;
    }
};

class UnpackWorkersTest : public testing::Test {
  protected:
    // Unpacks into a fresh destination with the thread count; the operation tells the result.
    Unpacked Unpack(const std::string& archive, unsigned threads, Operation* operation,
                    bool expected) {
        const std::string destination = Destination(threads);
        WriteWholeFile(destination + "/old.txt", "old");
        operation->threads = threads;
        EXPECT_EQ(UnpackArchive(*operation, archive.c_str(), destination.c_str()), expected)
            << threads << " threads";
        Unpacked unpacked{test::SnapshotTree(destination), {}};
        // The times of the extracted files; old.txt, still there when the archive is refused
        // before anything is touched, has the time each destination was made at.
        for (const auto& [name, item] : unpacked.tree)
            if (!item.folder && name != "old.txt")
                unpacked.writeTimes[name] = test::WriteTimeOf(destination + "/" + name);
        return unpacked;
    }

    // Unpacks with 2, 3 and 8 threads: each leaves the tree and gives the result and the
    // failure of `single`, the unpack with one thread, which gave `expected`.
    void ExpectAsOneThread(const std::string& archive, bool unpacks, const Unpacked& expected,
                           const Operation& single) {
        for (unsigned threads : kThreadCounts) {
            Operation parallel;
            EXPECT_TRUE(Unpack(archive, threads, &parallel, unpacks) == expected)
                << threads << " threads";
            EXPECT_EQ(parallel.failure.reason, single.failure.reason) << threads << " threads";
            EXPECT_EQ(parallel.failure.entry, single.failure.entry) << threads << " threads";
            EXPECT_EQ(BelowDestination(parallel.failure.path, threads),
                      BelowDestination(single.failure.path, 1))
                << threads << " threads";
        }
    }

    // Each thread count unpacks into a destination of its own.
    std::string Destination(unsigned threads) const {
        return work_.Path("dest" + std::to_string(threads));
    }
    // A failure's path, with the destination of the unpack with `threads` cut off.
    std::string BelowDestination(const std::string& path, unsigned threads) const {
        const std::string destination = Destination(threads);
        return path.compare(0, destination.size(), destination) == 0
                   ? path.substr(destination.size())
                   : path;
    }

    test::TempFolder work_;
};

TEST_F(UnpackWorkersTest, TreeTimesAndProgressAreThoseOfOneThread) {
    const std::string source = work_.Path("source");
    test::WriteSampleTree(source, false, test::FileTimeOfUtc(2021, 3, 4, 5, 6, 8));
    for (int i = 0; i < 200; ++i)
        WriteWholeFile(source + "/many/d" + std::to_string(i % 7) + "/f" + std::to_string(i),
                       std::string(size_t(i) * 101, char('a' + i % 26)));
    WriteWholeFile(source + "/big.bin", std::string(3 << 20, 'b'));
    const std::string archive = work_.Path("tree.rel");
    Operation pack;
    pack.threads = 1;
    ASSERT_TRUE(PackFolder(pack, archive.c_str(), source.c_str()));

    Recorder singleProgress;
    Operation single;
    single.observer = &singleProgress;
    const Unpacked expected = Unpack(archive, 1, &single, true);
    EXPECT_EQ(expected.tree, test::SnapshotTree(source));
    for (unsigned threads : kThreadCounts) {
        Recorder progress;
        Operation parallel;
        parallel.observer = &progress;
        EXPECT_TRUE(Unpack(archive, threads, &parallel, true) == expected) << threads << " threads";
        EXPECT_EQ(progress.names, singleProgress.names) << threads << " threads";
        EXPECT_EQ(progress.total, singleProgress.total) << threads << " threads";
    }
}

TEST_F(UnpackWorkersTest, FirstFailureInTheArchivesOrderDecidesAndTheDestinationStays) {
    // Entries whose data does not have its CRC-32: that shows only once the data is read, by
    // whichever thread extracts it. Entries of one folder in a row go to one thread together,
    // so a damaged one may come in the middle of what a thread took.
    const auto entries = [](std::vector<int> damaged, bool grouped) {
        std::vector<FixtureEntry> list;
        for (int i = 0; i < 40; ++i) {
            const int folder = grouped ? i / 10 : i % 4;
            FixtureEntry entry("d" + std::to_string(folder) + "/e" + std::to_string(i),
                               std::string(size_t(i) * 500, char('k' + i % 5)), kMethodDeflated);
            for (int bad : damaged)
                if (bad == i)
                    entry.patchCentral = [](CentralHeader& h) { h.crc32 ^= 1; };
            list.push_back(entry);
        }
        return list;
    };
    const struct {
        std::vector<int> damaged;
        bool grouped; // the entries of each folder follow each other
    } cases[] = {{{10, 30}, false}, {{1}, false},     {{39}, false},
                 {{25, 26}, false}, {{14, 33}, true}, {{5}, true}};
    for (const auto& c : cases) {
        const std::vector<int>& damaged = c.damaged;
        SCOPED_TRACE("damaged entry " + std::to_string(damaged.front()) +
                     (c.grouped ? ", folders in a row" : ""));
        std::vector<FixtureEntry> list = entries(damaged, c.grouped);
        for (int bad : damaged)
            list[size_t(bad)].patchLocal = [](LocalHeader& h, std::string&) { h.crc32 ^= 1; };
        const std::string archive = work_.Path("bad.rel");
        WriteWholeFile(archive, test::BuildArchive(list));

        Operation single;
        const Unpacked expected = Unpack(archive, 1, &single, false);
        // One thread stops at the first damaged entry, and the destination stays as it was.
        EXPECT_EQ(expected.tree, (test::Tree{{"old.txt", test::TreeItem{false, "old", false}}}));
        EXPECT_EQ(single.failure.entry, list[size_t(damaged.front())].name);
        ExpectAsOneThread(archive, false, expected, single);
    }
}

TEST_F(UnpackWorkersTest, EntriesWhosePathsMeetLeaveWhatOneThreadLeaves) {
    // Where two entries end up at one path, the order decides which stays, or whether the
    // unpack fails: such archives are extracted one entry after another whatever the thread
    // count. Entries of other folders before and after them go to threads otherwise.
    const auto around = [](std::vector<FixtureEntry> meeting) {
        std::vector<FixtureEntry> list;
        for (int i = 0; i < 20; ++i)
            list.emplace_back("before/f" + std::to_string(i), std::string(size_t(i) * 10, 'b'));
        for (FixtureEntry& entry : meeting)
            list.push_back(entry);
        for (int i = 0; i < 20; ++i)
            list.emplace_back("after/f" + std::to_string(i), std::string(size_t(i) * 10, 'a'));
        return list;
    };
    const struct {
        const char* what;
        std::vector<FixtureEntry> meeting;
    } cases[] = {
        {"one name twice", {{"same.txt", "first"}, {"same.txt", "second"}}},
        {"names that differ in case", {{"Case.txt", "upper"}, {"case.TXT", "lower"}}},
        {"a file where a later entry needs a folder", {{"x", "file"}, {"x/y", "below"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = work_.Path("meet.rel");
        WriteWholeFile(archive, test::BuildArchive(around(c.meeting)));
        Operation probe;
        probe.threads = 1;
        const bool unpacks = UnpackArchive(probe, archive.c_str(), work_.Path("probe").c_str());
        Operation single;
        const Unpacked expected = Unpack(archive, 1, &single, unpacks);
        ExpectAsOneThread(archive, unpacks, expected, single);
    }
}

} // namespace
} // namespace parcelkit

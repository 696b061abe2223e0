// An unpack's commit is all or nothing: killed after any of its moves, the next operation in
// the folder finishes it, so that the folder holds the new tree whole; two operations into one
// folder never mix; a folder that only looks like a staging folder is the user's.
#include "ops/staging.h"
#include "ops/unpack_commit.h"
#include "parcelkit.h"
#include "parcelkit_api.h"
#include "support/archive_fixture.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace parcelkit {
namespace {

using test::FixtureEntry;
using test::Tree;
using test::TreeItem;

constexpr int kKilled = 37; // the exit code of a child killed in its commit

std::map<std::string, std::string> Contents(const std::string& folder) {
    return test::ContentsOf(test::SnapshotTree(folder));
}

using Failure = std::unique_ptr<parcelkit_failure, void (*)(parcelkit_failure*)>;

// A work folder at a place fixed by the test's name, emptied for each row: a killed child made
// on Windows by starting the test program again works in the same folder as the test that
// started it.
class CommitTest : public ::testing::Test {
  public:
    CommitTest()
        : root_(
              test::NarrowPath(fs::temp_directory_path() /
                               (std::string("parcelkit-") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
    }
    ~CommitTest() override {
        SetCommitHook(nullptr);
        std::error_code ignored;
        fs::remove_all(test::FsPath(root_), ignored);
    }

    std::string Path(const std::string& relative) const { return test::JoinPath(root_, relative); }

    // The destination with its old tree, and the archives: the new tree, and a small one.
    void Restart() {
        std::error_code ignored;
        fs::remove_all(test::FsPath(root_), ignored);
        for (const auto& [name, contents] : kOldTree)
            test::WriteWholeFile(Path("dest/" + name), contents);
        test::MakeFolders(Path("dest/p/q/r"));
        test::WriteWholeFile(Path("new.rel"), test::BuildArchive(kNewEntries));
        test::WriteWholeFile(Path("tiny.rel"), test::BuildArchive({{"t.txt", "tiny"}}));
    }

    static const std::map<std::string, std::string> kOldTree;
    static const std::vector<FixtureEntry> kNewEntries;
    // The destination after the unpack of new.rel.
    static const std::map<std::string, std::string> kNewTree;

  private:
    std::string root_;
};

// Eight old files (one folder, p/q/r, holds none; one lies below the tree's top in a folder
// named like a staging folder, which is the user's like any other) and three items at the
// top of the new tree: a commit of 8 moves out and 3 in.
const std::map<std::string, std::string> CommitTest::kOldTree = {
    {"a.txt", "old a"}, {"b.txt", "old b"}, {"x/y/f.txt", "old f"}, {"x/g.txt", "old g"},
    {"c/1", "old 1"},   {"c/2", "old 2"},   {"c/3", "old 3"},       {"c/.~pk4a/4", "old 4"}};
const std::vector<FixtureEntry> CommitTest::kNewEntries = {
    {"a.txt", "new a"}, {"n/1", "new 1"}, {"n/2", "new 2"}, {"x/z.txt", "new z"}};
const std::map<std::string, std::string> CommitTest::kNewTree = {
    {"a.txt", "new a"}, {"n/", ""}, {"n/1", "new 1"},
    {"n/2", "new 2"},   {"x/", ""}, {"x/z.txt", "new z"}};

size_t killAt = 0;
void KillAtMove(size_t moves) {
    if (moves == killAt)
        std::_Exit(kKilled);
}

// What the operation after the kill is, and what the folder holds after it.
enum class Next { Extract, Unpack, Pack };

struct KillRow {
    const char* what;
    size_t killAt;
    Next next;
};

TEST_F(CommitTest, AKilledCommitIsFinishedByTheNextOperationInTheFolder) {
    const KillRow rows[] = {
        {"after the first old file moved out, then an extract", 1, Next::Extract},
        {"half of the old files out, then an extract", 4, Next::Extract},
        {"every old file out, no new item in, then an extract", 8, Next::Extract},
        {"the first new item in, then an extract", 9, Next::Extract},
        {"the last new item in, the record not yet removed, then an extract", 11, Next::Extract},
        {"half of the old files out, then a pack of the folder", 5, Next::Pack},
        {"the first new item in, then another unpack", 9, Next::Unpack},
    };
    for (const KillRow& row : rows) {
        SCOPED_TRACE(row.what);
        Restart();
        const std::string dest = Path("dest");
        const std::string archive = Path("new.rel");
        killAt = row.killAt;
        EXPECT_EXIT(
            {
                SetCommitHook(KillAtMove);
                DoZipOrUnZip(PARCELKIT_UNPACK, PARCELKIT_KIND_RELEASE, dest.c_str(),
                             archive.c_str());
            },
            ::testing::ExitedWithCode(kKilled), "");
        // The kill left the commit begun: its staging folders are still there.
        const auto killed = Contents(dest);
        EXPECT_NE(killed.lower_bound(".~pk"), killed.lower_bound(".~pl"));
        const Failure failure(parcelkit_failure_new(), parcelkit_failure_free);
        std::map<std::string, std::string> expected = kNewTree;
        switch (row.next) {
        case Next::Extract:
            ASSERT_EQ(parcelkit_extract(Path("tiny.rel").c_str(), dest.c_str(), nullptr, 0, nullptr,
                                        failure.get()),
                      PARCELKIT_OK)
                << parcelkit_failure_text(failure.get());
            expected["t.txt"] = "tiny";
            break;
        case Next::Unpack:
            ASSERT_EQ(
                parcelkit_unpack(Path("tiny.rel").c_str(), dest.c_str(), nullptr, failure.get()),
                PARCELKIT_OK)
                << parcelkit_failure_text(failure.get());
            expected = {{"t.txt", "tiny"}};
            break;
        case Next::Pack:
            ASSERT_EQ(
                parcelkit_pack(dest.c_str(), Path("packed.rel").c_str(), nullptr, failure.get()),
                PARCELKIT_OK)
                << parcelkit_failure_text(failure.get());
            ASSERT_EQ(DoZipOrUnZip(PARCELKIT_UNPACK, PARCELKIT_KIND_RELEASE, Path("check").c_str(),
                                   Path("packed.rel").c_str()),
                      0);
            EXPECT_EQ(Contents(Path("check")), kNewTree) << "the pack read a half-made tree";
            break;
        }
        EXPECT_EQ(Contents(dest), expected);
    }
}

// The two calls made from inside a running commit, and what they answered.
struct InsideCall {
    int result = -1;
    std::string text;
};
InsideCall insideUnpack;
InsideCall insideExtract;
std::string busyFolder;
std::string otherArchive;

void CallIntoTheSameFolder(size_t moves) {
    if (moves != 1)
        return;
    const Failure failure(parcelkit_failure_new(), parcelkit_failure_free);
    insideUnpack.result =
        parcelkit_unpack(otherArchive.c_str(), busyFolder.c_str(), nullptr, failure.get());
    insideUnpack.text = parcelkit_failure_text(failure.get());
    insideExtract.result = parcelkit_extract(otherArchive.c_str(), busyFolder.c_str(), nullptr, 0,
                                             nullptr, failure.get());
    insideExtract.text = parcelkit_failure_text(failure.get());
}

TEST_F(CommitTest, ASecondOperationIntoTheFolderWaitsThenFailsNamingTheFirst) {
    Restart();
    busyFolder = Path("dest");
    otherArchive = Path("tiny.rel");
    SetCommitHook(CallIntoTheSameFolder);
    EXPECT_EQ(DoZipOrUnZip(PARCELKIT_UNPACK, PARCELKIT_KIND_RELEASE, busyFolder.c_str(),
                           Path("new.rel").c_str()),
              0);
    SetCommitHook(nullptr);
    EXPECT_EQ(insideUnpack.result, PARCELKIT_FAILED);
    EXPECT_NE(insideUnpack.text.find("in use by another unpack"), std::string::npos)
        << insideUnpack.text;
    EXPECT_EQ(insideExtract.result, PARCELKIT_FAILED);
    EXPECT_NE(insideExtract.text.find("in use by another unpack"), std::string::npos)
        << insideExtract.text;
    EXPECT_EQ(Contents(busyFolder), kNewTree);
}

// Folders named like staging folders that no operation of the library made: without the
// marker, whatever they hold, they stay.
TEST_F(CommitTest, AFolderThatOnlyLooksLikeAStagingFolderIsTheUsers) {
    const std::vector<std::pair<const char*, std::function<int(CommitTest&)>>> calls = {
        {"extract",
         [](CommitTest& t) {
             return parcelkit_extract(t.Path("tiny.rel").c_str(), t.Path("dest").c_str(), nullptr,
                                      0, nullptr, nullptr);
         }},
        {"unpack",
         [](CommitTest& t) {
             return parcelkit_unpack(t.Path("tiny.rel").c_str(), t.Path("dest").c_str(), nullptr,
                                     nullptr);
         }},
        {"pack",
         [](CommitTest& t) {
             return parcelkit_pack(t.Path("dest").c_str(), t.Path("out.rel").c_str(), nullptr,
                                   nullptr);
         }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        Restart();
        test::WriteWholeFile(Path("dest/.~pk5c/notes.txt"), "the user's");
        test::WriteWholeFile(Path("dest/.~pk5d/.~pk01"), "looks like a commit record");
        ASSERT_EQ(call(*this), PARCELKIT_OK);
        EXPECT_EQ(test::ReadWholeFile(Path("dest/.~pk5c/notes.txt")), "the user's");
        EXPECT_EQ(test::ReadWholeFile(Path("dest/.~pk5d/.~pk01")), "looks like a commit record");
    }
}

} // namespace
} // namespace parcelkit

// The unpack operation: choosing the signatures, clearing the destination, creating folders
// from entry names, and refusing names and paths that would leave the destination.
#include "core/operation.h"
#include "format/format.h"
#include "ops/folders.h"
#include "ops/staging.h"
#include "ops/unpack.h"
#include "os/os.h"
#include "support/archive_fixture.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace parcelkit {
namespace {

using test::BuildArchive;
using test::FixtureEntry;
using test::FixtureOptions;
using test::WithCode;

// Builds an entry with no contents whose external attributes mark it as a folder; the first test
// shows that such an entry named without a trailing "/" leaves nothing in the destination.
FixtureEntry Folder(const std::string& name) {
    FixtureEntry entry(name, "");
    entry.external = kExternalFolderEntry;
    return entry;
}

// The files and folders below `root` (folders with a trailing "/") mapped to their contents.
std::map<std::string, std::string> Contents(const std::string& root) {
    // Tests compare the whole map, so any extra file or folder left in the destination fails the
    // equality, not just a missing or wrong one.
    return test::ContentsOf(test::SnapshotTree(root));
}

// Each test gets its own temporary work folder and an operation that holds the Release signatures
// from SetUp.
class UnpackTest : public ::testing::Test {
  protected:
    // Release is what the operation holds when an archive's extension does not choose the
    // signatures, which the test for another extension depends on.
    void SetUp() override { SetSignatures(op_.signatures, PackageKind::Release); }

    std::string WriteArchive(const std::string& name, const std::string& bytes) {
        const std::string path = work_.Path(name);
        test::WriteWholeFile(path, bytes);
        return path;
    }

    // A destination that already holds something, to see whether it is cleared.
    std::string Destination() {
        // Every call returns the same "dest" path and only writes old.txt, so a loop must remove
        // what a successful unpack left before calling it again.
        const std::string destination = work_.Path("dest");
        test::WriteWholeFile(destination + "/old.txt", "old");
        return destination;
    }

    test::TempFolder work_;
    Operation op_;
};

// Folders named only inside a file's path ("a/" and "a/b/" from "a/b/c.txt") are created too, and
// the old contents, a read-only file among them, are gone.
TEST_F(UnpackTest, UnpacksEveryEntryIntoAClearedFolder) {
    const std::string archive =
        WriteArchive("a.rel", BuildArchive({Folder("sub/"),
                                            {"sub/b.txt", "bee", kMethodDeflated},
                                            {"a/b/c.txt", "deep"},
                                            {"top.txt", "top"},
                                            Folder("emptyname"),
                                            Folder("empty/")}));
    const std::string destination = Destination();
    // A read-only file checks that clearing the destination still removes it.
    test::WriteWholeFile(destination + "/locked/r.txt", "read only");
    test::SetReadOnly(destination + "/locked/r.txt", true);

    ASSERT_TRUE(UnpackArchive(op_, archive.c_str(), destination.c_str()));
    const std::map<std::string, std::string> expected = {
        {"sub/", ""},          {"sub/b.txt", "bee"}, {"a/", ""},    {"a/b/", ""},
        {"a/b/c.txt", "deep"}, {"top.txt", "top"},   {"empty/", ""}};
    EXPECT_EQ(Contents(destination), expected);
}

TEST_F(UnpackTest, AnEmptyArchiveLeavesAnEmptyFolder) {
    // The same empty archive with and without 512 bytes ahead of it; both must unpack to an empty
    // folder.
    for (const std::string& leading : {std::string(), std::string(512, 'L')}) {
        SCOPED_TRACE(leading.size());
        FixtureOptions options;
        options.leading = leading;
        const std::string archive = WriteArchive("empty.rel", BuildArchive({}, options));
        const std::string destination = Destination();
        ASSERT_TRUE(UnpackArchive(op_, archive.c_str(), destination.c_str()));
        EXPECT_TRUE(fs::is_directory(destination));
        EXPECT_TRUE(fs::is_empty(destination));
    }
}

// Each extension accepts its own code and also QXPT, and rejects the others; since QXPT is
// accepted everywhere, x.REL unpacking does not by itself show how the case of the extension is
// matched.
TEST_F(UnpackTest, ChoosesSignaturesByExtensionWithPatternAsSecondChoice) {
    struct Case {
        const char* file;
        const char* code;
        bool unpacks;
    };
    const std::vector<Case> cases = {
        {"x.rel", "QXRL", true},  {"x.REL", "QXPT", true},  {"x.pat", "QXPT", true},
        {"x.pkg", "QXBK", true},  {"x.pkg", "QXPT", true},  {"x.pkg", "QXRL", false},
        {"x.pat", "QXRL", false}, {"x.rel", "QXBK", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.code);
        const std::string archive =
            WriteArchive(c.file, BuildArchive({{"f.txt", "data"}}, WithCode(c.code)));
        const std::string destination = Destination();
        EXPECT_EQ(UnpackArchive(op_, archive.c_str(), destination.c_str()), c.unpacks);
        // A failed probe touches nothing.
        EXPECT_EQ(test::PathExists(destination + "/old.txt"), !c.unpacks);
        EXPECT_EQ(test::PathExists(destination + "/f.txt"), c.unpacks);
        // A successful unpack removed old.txt, so the destination and archive go before the next
        // case writes them afresh.
        fs::remove_all(destination);
        fs::remove(archive);
    }
}

// An unknown extension leaves the Release signatures from SetUp in force, so a QXBK archive fails
// until the operation is switched to Package.
TEST_F(UnpackTest, AnotherExtensionKeepsTheSignaturesTheOperationHolds) {
    const std::string archive =
        WriteArchive("x.zzz", BuildArchive({{"f.txt", "data"}}, WithCode("QXBK")));
    // A destination nothing has written; the second unpack succeeds without it being made first.
    const std::string destination = work_.Path("dest");
    EXPECT_FALSE(UnpackArchive(op_, archive.c_str(), destination.c_str()));
    SetSignatures(op_.signatures, PackageKind::Package);
    EXPECT_TRUE(UnpackArchive(op_, archive.c_str(), destination.c_str()));
}

// Parent steps with either separator, rooted names with either separator, drive-letter names with
// and without a slash, and names that end in "..".
TEST_F(UnpackTest, NamesThatWouldLeaveTheDestinationFailTheUnpackBeforeAnythingIsTouched) {
    const std::vector<std::string> names = {
        "../evil.txt",  "a/../../evil.txt",
        "..\\evil.txt", "a\\..\\..\\evil.txt",
        "/evil.txt",    "\\evil.txt",
        "C:evil.txt",   "C:/evil.txt",
        "a/b/..",       "..",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The harmless entry comes first, so every name must be checked before the first file is
        // written for the destination to stay as it was.
        const std::string archive =
            WriteArchive("x.rel", BuildArchive({{"fine.txt", "fine"}, {name, "evil"}}));
        const std::string destination = Destination();
        EXPECT_FALSE(UnpackArchive(op_, archive.c_str(), destination.c_str()));
        EXPECT_EQ(Contents(destination), (std::map<std::string, std::string>{{"old.txt", "old"}}));
        // One level above the destination, where "../evil.txt" would land.
        EXPECT_FALSE(test::PathExists(work_.Path("evil.txt")));
    }
}

// Both "/" and "\\" in a stored name become the platform separator.
TEST(UnpackNames, OutputPathsUseThePlatformSeparatorAndMustFit) {
    char path[os::kMaxHostPath];
    ASSERT_TRUE(ComposeOutputPath("dest", "a/b\\c.txt", path));
    const std::string sep(1, os::kSeparator);
    EXPECT_EQ(std::string(path), "dest" + sep + "a" + sep + "b" + sep + "c.txt");

    // With the folder at kMaxHostPath - 160 characters, one separator and 158 name characters make
    // kMaxHostPath - 1, leaving exactly room for the terminator; 159 is one too many.
    const std::string folder(os::kMaxHostPath - 160, 'f');
    EXPECT_TRUE(ComposeOutputPath(folder.c_str(), std::string(158, 'n').c_str(), path));
    EXPECT_EQ(std::string(path).size(), os::kMaxHostPath - 1);
    EXPECT_FALSE(ComposeOutputPath(folder.c_str(), std::string(159, 'n').c_str(), path));
}

TEST_F(UnpackTest, AnOutputPathThatDoesNotFitFailsBeforeAnythingIsTouched) {
    // A destination deep enough that a stored name can pass what is left of the system's
    // path limit; the staging folder inside the destination takes its share of the room.
    std::string destination = Destination();
    // Room left for a stored name: the limit less the terminator, the folder, its separator and
    // the room the staging folder needs.
    const auto roomBelow = [](const std::string& folder) {
        return os::kMaxHostPath - 1 - folder.size() - 1 - kStagingPathRoom;
    };
    // Each pass adds 201 characters, so the loop stops with room between 50 and 250; the long name
    // then stays within the common 255-character limit on a single name.
    while (roomBelow(destination) > 250)
        destination += "/" + std::string(200, 'd');
    // Destination() wrote old.txt at the top; the check below looks at the deepest folder, so it
    // needs its own old.txt.
    test::WriteWholeFile(destination + "/old.txt", "old");
    const size_t room = roomBelow(destination);
    const std::string archive =
        WriteArchive("x.rel", BuildArchive({{"ok.txt", "1"}, {std::string(room + 1, 'n'), "2"}}));
    EXPECT_FALSE(UnpackArchive(op_, archive.c_str(), destination.c_str()));
    EXPECT_EQ(Contents(destination), (std::map<std::string, std::string>{{"old.txt", "old"}}));

    const std::string fits =
        WriteArchive("y.rel", BuildArchive({{std::string(room, 'n'), "fits"}}));
    ASSERT_TRUE(UnpackArchive(op_, fits.c_str(), destination.c_str()));
    EXPECT_EQ(test::ReadWholeFile(destination + "/" + std::string(room, 'n')), "fits");
}

TEST_F(UnpackTest, ABadHeaderFailsBeforeAnythingIsTouchedAndBadDataAfterTheEntriesBeforeIt) {
    // The local CRC-32 disagrees with the central one, which shows while reading the headers.
    FixtureEntry mismatched("b.txt", "b");
    mismatched.patchLocal = [](LocalHeader& h, std::string&) { h.crc32 ^= 1; };
    // A CRC-32 that the data does not have shows only once the data is read.
    FixtureEntry damaged("b.txt", "bbbbbbbbbbbbbbbbbbbb");
    damaged.patchCentral = [](CentralHeader& h) { h.crc32 ^= 1; };
    damaged.patchLocal = [](LocalHeader& h, std::string&) { h.crc32 ^= 1; };
    const struct {
        FixtureEntry bad;
        std::map<std::string, std::string> after;
        bool checkedFirst;
    } cases[] = {{mismatched, {{"old.txt", "old"}}, true}, {damaged, {{"old.txt", "old"}}, false}};
    for (const auto& c : cases) {
        // Cleared so that each case reads only the failure of its own unpack.
        op_.failure = Failure{};
        const std::string archive =
            WriteArchive("x.rel", BuildArchive({{"a.txt", "a"}, c.bad, {"c.txt", "c"}}));
        const std::string destination = Destination();
        EXPECT_FALSE(UnpackArchive(op_, archive.c_str(), destination.c_str()));
        EXPECT_EQ(Contents(destination), c.after);
        // Only the header failure is checked for its reason, entry and archive path.
        if (c.checkedFirst) {
            EXPECT_EQ(op_.failure.reason, PARCELKIT_REASON_DAMAGED);
            EXPECT_EQ(op_.failure.entry, "b.txt");
            EXPECT_EQ(op_.failure.path, archive);
        }
    }
}

// ClearFolder removes the folder itself along with what it holds, read-only files included, and
// removes links as links, dangling ones too.
TEST_F(UnpackTest, ClearFolderRemovesLinksNeverWhatTheyPointTo) {
    const std::string outside = work_.Path("outside");
    test::WriteWholeFile(outside + "/keep.txt", "keep");
    test::WriteWholeFile(work_.Path("outside.txt"), "keep too");

    const std::string folder = work_.Path("folder");
    test::WriteWholeFile(folder + "/sub/r.txt", "r");
    test::SetReadOnly(folder + "/sub/r.txt", true);
    std::error_code ec; // links need privileges on Windows
    fs::create_directory_symlink(outside, folder + "/sub/folder-link", ec);
    if (ec)
        GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    fs::create_symlink(work_.Path("outside.txt"), folder + "/file-link");
    fs::create_symlink(work_.Path("nowhere"), folder + "/dangling");
    EXPECT_TRUE(ClearFolder(folder.c_str()));
    // symlink_status, so a link left behind would also count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));

    // The folder itself a link: the link goes, the folder it leads to stays whole.
    fs::create_directory_symlink(outside, folder);
    EXPECT_TRUE(ClearFolder(folder.c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(test::ReadWholeFile(outside + "/keep.txt"), "keep");
    EXPECT_EQ(test::ReadWholeFile(work_.Path("outside.txt")), "keep too");

    // A missing folder is a failure, not an empty success.
    EXPECT_FALSE(ClearFolder(work_.Path("missing").c_str()));
}

// Unlike ClearFolder on a link, unpacking keeps the link and clears and fills the folder it leads
// to, so keep.txt goes.
TEST_F(UnpackTest, UnpackingIntoALinkedDestinationFillsTheFolderItLeadsTo) {
    const std::string outside = work_.Path("outside");
    test::WriteWholeFile(outside + "/keep.txt", "keep");
    const std::string destination = work_.Path("dest");
    std::error_code ec; // links need privileges on Windows
    fs::create_directory_symlink(outside, destination, ec);
    if (ec)
        GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    const std::string archive = WriteArchive("x.rel", BuildArchive({{"f.txt", "f"}}));
    ASSERT_TRUE(UnpackArchive(op_, archive.c_str(), destination.c_str()));
    EXPECT_TRUE(fs::is_symlink(destination));
    EXPECT_EQ(Contents(outside), (std::map<std::string, std::string>{{"f.txt", "f"}}));
}

// Creating a chain that already exists succeeds again; a file in the way of a level fails.
TEST_F(UnpackTest, CreateFolderChainCreatesEveryLevel) {
    const std::string sep(1, os::kSeparator);
    const std::string deep = work_.path() + sep + "a" + sep + "b" + sep + "c";
    EXPECT_TRUE(CreateFolderChain(deep.c_str()));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(CreateFolderChain(deep.c_str()));
    test::WriteWholeFile(work_.Path("file"), "x");
    EXPECT_FALSE(CreateFolderChain((work_.Path("file") + sep + "d").c_str()));
}

// A bare name has an empty parent; a root keeps its separator; on non-Windows hosts "C:" is an
// ordinary name, so its parent is "C:".
TEST_F(UnpackTest, APathsParentFolderKeepsTheSeparatorOfARootWhichIsAFolder) {
    const struct {
        std::string path;
        std::string parent;
    } cases[] = {
        {"x.rel", ""},
        {"/x.rel", "/"},
        {"a/b/x.rel", "a/b"},
        {os::kWindowsNames ? "C:\\x.rel" : "C:/x.rel", os::kWindowsNames ? "C:\\" : "C:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
    // On Windows the first three characters of the work path are its drive root, as "C:\\".
    const std::string root = os::kWindowsNames ? work_.path().substr(0, 3) : "/";
    EXPECT_TRUE(IsFolder(root.c_str())) << root;
    EXPECT_TRUE(IsFolder(work_.path().c_str()));
    test::WriteWholeFile(work_.Path("file"), "x");
    // A file and a missing path are both not folders.
    EXPECT_FALSE(IsFolder(work_.Path("file").c_str()));
    EXPECT_FALSE(IsFolder(work_.Path("missing").c_str()));
}

} // namespace
} // namespace parcelkit

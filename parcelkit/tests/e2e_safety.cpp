// A failed pack or unpack never destroys data, and no failure reads as success: one table
// per side, each row a small fixture, the result code DoZipOrUnZip must give, and what the
// destination or the archive's folder holds afterwards.
#include "ops/staging.h"
#include "os/os.h"
#include "parcelkit.h"
#include "support/archive_fixture.h"
#include "support/name_rows.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace parcelkit {
namespace {

using test::BuildArchive;
using test::FixtureEntry;
using test::FixtureOptions;
using test::SnapshotTree;
using test::Tree;
using test::TreeItem;
using test::WriteWholeFile;

// Short names for the operation and kind codes that every DoZipOrUnZip call below passes.
constexpr int kPack = PARCELKIT_PACK;
constexpr int kUnpack = PARCELKIT_UNPACK;
constexpr int kRelease = PARCELKIT_KIND_RELEASE;
constexpr int kPackage = PARCELKIT_KIND_PACKAGE;

// A regular file with the given contents and both flags false; the folder items in the expected
// trees pass true as the first flag instead.
TreeItem File(const std::string& contents) {
    return TreeItem{false, contents, false};
}

// What lies at the path: a folder's tree, a file as one item named "", or nothing.
Tree Snapshot(const std::string& path) {
    // With an error code, a missing path gives a status that is neither folder nor file, so it
    // falls through to the empty Tree instead of throwing.
    std::error_code error;
    const fs::file_status status = fs::status(test::FsPath(path), error);
    if (fs::is_directory(status))
        return SnapshotTree(path);
    // A destination that is a file, as in the case that replaces dest with one, still compares by
    // its contents under the empty name.
    if (fs::is_regular_file(status))
        return Tree{{"", File(test::ReadWholeFile(path))}};
    return Tree{};
}

// Every call runs with a fresh temporary folder as the current directory.
class SafetyTest : public ::testing::Test {
  public:
    // Resolves inside the temporary folder, which is also the current directory, so a relative
    // path given to DoZipOrUnZip and Path of the same string name one place.
    std::string Path(const std::string& relative) const { return work_.Path(relative); }

    // Writes the bytes BuildArchive makes for the entries; options can patch the end record or add
    // a comment.
    void Archive(const std::string& name, const std::vector<FixtureEntry>& entries,
                 const FixtureOptions& options = {}) {
        WriteWholeFile(Path(name), BuildArchive(entries, options));
    }

    // Marks the file to be held open without sharing, as another program would, from just
    // before the call until Release (Windows lets no one read it for the snapshot meanwhile).
    void Hold(const std::string& relative) { toHold_ = relative; }
    // Runs after the before-snapshot and just before the call, because on Windows the held file
    // cannot be read once it is open. Clearing the mark keeps the next case from holding it again.
    void HoldMarkedFile() {
        if (toHold_.empty())
            return;
        // Read-write, sharing nothing, and only an existing file, so the mark must name a file the
        // case has already written.
        held_ = os::OpenFile(Path(toHold_).c_str(), os::kReadWrite, os::kShareNone,
                             os::kOpenExisting, os::kAttrNormal);
        toHold_.clear();
        ASSERT_NE(held_, nullptr);
    }
    // Runs after every case whether or not anything was held, so held_ may already be null here;
    // nulling it marks that nothing is held.
    void Release() {
        os::CloseFile(held_);
        held_ = nullptr;
    }

    // A symbolic link; false where links cannot be made (Windows without the privilege).
    bool Link(const std::string& target, const std::string& relative, bool folder = false) {
        // The error code keeps a refused link from throwing; the caller gets false and its case is
        // skipped.
        std::error_code error;
        if (folder)
            fs::create_directory_symlink(test::FsPath(target), test::FsPath(Path(relative)), error);
        else
            fs::create_symlink(test::FsPath(target), test::FsPath(Path(relative)), error);
        return !error;
    }

  protected:
    // Members are built in declaration order, so work_ exists before current_ enters it; on
    // destruction current_ leaves it before work_ removes it.
    SafetyTest() : current_(work_.path()) {}
    // A failed assertion can end a test while a file is still held; closing it here lets the
    // temporary folder go.
    ~SafetyTest() override { Release(); }

    // Empties the work folder, which stays the current directory.
    void Restart() {
        // Removes what the folder holds but never the folder itself, since it stays the current
        // directory.
        for (const auto& item : fs::directory_iterator(test::FsPath(work_.path())))
            fs::remove_all(item.path());
    }

    test::TempFolder work_;
    test::ScopedCurrentFolder current_;
    // Relative path that the next HoldMarkedFile opens; empty when no case asked for a hold.
    std::string toHold_;
    // Open from HoldMarkedFile until Release, null at every other time.
    os::File* held_ = nullptr;
};

// Both headers get the same method, so the only fault they show is the method itself; the entry is
// taken by value and a patched copy is returned.
FixtureEntry WithMethod(FixtureEntry entry, uint16_t method) {
    entry.patchLocal = [method](LocalHeader& h, std::string&) { h.method = method; };
    entry.patchCentral = [method](CentralHeader& h) { h.method = method; };
    return entry;
}

// ---- Unpack ------------------------------------------------------------------------------

struct UnpackCase {
    // Label for SCOPED_TRACE, so a failing case names itself.
    const char* what;
    // Makes the fixture in the work folder, which holds dest/old.txt already; false when it
    // cannot be made here.
    std::function<bool(SafetyTest&)> make;
    // Package kind passed to DoZipOrUnZip.
    int kind;
    // Destination, relative to the work folder.
    const char* folder;
    // Archive path, relative to the work folder.
    const char* archive;
    // Result code the call must return: 1 for the refusals, 0 where the unpack must succeed.
    int expected;
    // The destination afterwards; none: exactly as it was, and so is the archive.
    std::optional<Tree> destination;
};

// Every refused case must leave the destination and the archive exactly as they were; the
// succeeding cases must leave just the archive's tree, which means dest/old.txt is gone.
TEST_F(SafetyTest, UnpackChecksBeforeItClearsAndSucceedsOnlyWhenTheDataArrived) {
    // Seven bytes including the NUL plus 505 filler bytes make a 512-byte prefix placed ahead of a
    // whole archive.
    const std::string wrapper = std::string("ZELKOR\0", 7) + std::string(505, 'w');
    // Two entries, the second deflated and in a subfolder, so a good unpack both creates a folder
    // and decodes data.
    const std::vector<FixtureEntry> good = {{"a.txt", "a"}, {"sub/b.txt", "b", kMethodDeflated}};
    // What good unpacks to, with sub as its own folder item; old.txt is absent because a
    // successful unpack replaces the old contents.
    const Tree unpacked = {
        {"a.txt", File("a")}, {"sub", TreeItem{true, "", false}}, {"sub/b.txt", File("b")}};
    // The encrypted flag is set in both headers, so they agree and only the flag is at fault.
    FixtureEntry encrypted("b.txt", "b");
    encrypted.patchLocal = [](LocalHeader& h, std::string&) { h.flags |= kFlagEncrypted; };
    encrypted.patchCentral = [](CentralHeader& h) { h.flags |= kFlagEncrypted; };
    // Version 45 and sizes of all ones in both headers, the value that marks 64-bit fields.
    FixtureEntry zip64("b.txt", "b");
    zip64.patchLocal = [](LocalHeader& h, std::string&) {
        h.versionNeeded = 45;
        h.compressedSize = h.uncompressedSize = 0xFFFFFFFF;
    };
    zip64.patchCentral = [](CentralHeader& h) {
        h.versionNeeded = 45;
        h.compressedSize = h.uncompressedSize = 0xFFFFFFFF;
    };
    // Only the local CRC changes, so this local header disagrees with its central header.
    FixtureEntry mismatched("b.txt", "b");
    mismatched.patchLocal = [](LocalHeader& h, std::string&) { h.crc32 ^= 1; };
    FixtureEntry pastTheDirectory("b.txt", "b");
    // Sizes of 5000 in both headers, far more than the one byte of data, so the entry would reach
    // into the central directory.
    pastTheDirectory.patchLocal = [](LocalHeader& h, std::string&) {
        h.compressedSize = h.uncompressedSize = 5000;
    };
    pastTheDirectory.patchCentral = [](CentralHeader& h) {
        h.compressedSize = h.uncompressedSize = 5000;
    };
    // 2000 deflated bytes with one byte of the compressed stream flipped; the headers stay
    // consistent, so only decoding finds the damage.
    FixtureEntry damaged("b.txt", std::string(2000, 'b'), kMethodDeflated);
    damaged.patchLocal = [](LocalHeader&, std::string& data) { data[data.size() / 2] ^= 0x55; };
    // Both headers carry the same wrong CRC, so they agree with each other and only checking the
    // data against it finds the fault.
    FixtureEntry badCrc("b.txt", "bbbbbbbbbbbbbbbbbbbb");
    badCrc.patchCentral = [](CentralHeader& h) { h.crc32 ^= 1; };
    badCrc.patchLocal = [](LocalHeader& h, std::string&) { h.crc32 ^= 1; };
    // A trailing slash and folder attributes make this a folder entry named a.
    FixtureEntry folderEntry("a/", "");
    folderEntry.external = kExternalFolderEntry;

    // A nullopt destination means the snapshot taken before the call must match the one taken
    // after.
    const std::vector<UnpackCase> cases = {
        {"the archive inside its destination",
         [&](SafetyTest& t) {
             // The destination holds its own archive; clearing the destination would destroy the
             // archive.
             t.Archive("dest/a.rel", good);
             return true;
         },
         kRelease, "dest", "dest/a.rel", 1, std::nullopt},
        {"the archive deeper below its destination",
         [&](SafetyTest& t) {
             t.Archive("dest/sub/deeper/a.rel", good);
             return true;
         },
         kRelease, "dest", "dest/sub/deeper/a.rel", 1, std::nullopt},
        {"the destination a folder above the archive's folder",
         [&](SafetyTest& t) {
             t.Archive("dest/sub/a.rel", good);
             return true;
         },
         kRelease, ".", "dest/sub/a.rel", 1, std::nullopt},
        {"the archive reached through a link that leads into the destination",
         [&](SafetyTest& t) {
             t.Archive("dest/sub/a.rel", good);
             // Only reached through the link does the archive look outside the destination; a
             // refused link skips the case.
             return t.Link(t.Path("dest/sub"), "link", true);
         },
         kRelease, "dest", "link/a.rel", 1, std::nullopt},
        {"a wrapped package inside its destination",
         [&](SafetyTest& t) {
             // Same archive as good but inside the 512-byte wrapper, read as a package kind.
             WriteWholeFile(t.Path("dest/w.pkg"), wrapper + BuildArchive(good));
             return true;
         },
         kPackage, "dest", "dest/w.pkg", 1, std::nullopt},
        {"an entry compressed with bzip2",
         [&](SafetyTest& t) {
             t.Archive("a.rel", {{"a.txt", "a"}, WithMethod({"b.txt", "b"}, 12)});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"an entry compressed with LZMA",
         [&](SafetyTest& t) {
             t.Archive("a.rel", {{"a.txt", "a"}, WithMethod({"b.txt", "b"}, 14)});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"an entry compressed with Deflate64",
         [&](SafetyTest& t) {
             t.Archive("a.rel", {{"a.txt", "a"}, WithMethod({"b.txt", "b"}, 9)});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"an encrypted entry",
         [&](SafetyTest& t) {
             t.Archive("a.rel", {{"a.txt", "a"}, encrypted});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"an entry with 64-bit sizes",
         [&](SafetyTest& t) {
             t.Archive("a.rel", {{"a.txt", "a"}, zip64});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"an end record that counts fewer entries than the directory holds",
         [&](SafetyTest& t) {
             FixtureOptions options;
             // The end record states one entry while the directory holds two.
             options.patchEnd = [](EndRecord& end) { end.entriesOnDisk = end.entriesTotal = 1; };
             t.Archive("a.rel", good, options);
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"a later local header that does not match its central header",
         [&](SafetyTest& t) {
             t.Archive("a.rel", {{"a.txt", "a"}, mismatched});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"entry data running into the central directory",
         [&](SafetyTest& t) {
             t.Archive("a.rel", {{"a.txt", "a"}, pastTheDirectory});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"a destination that is a file",
         [&](SafetyTest& t) {
             t.Archive("a.rel", good);
             // dest becomes a plain file; Snapshot then records it as the one unnamed item.
             fs::remove_all(test::FsPath(t.Path("dest")));
             WriteWholeFile(t.Path("dest"), "a file");
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"a destination below a file",
         [&](SafetyTest& t) {
             t.Archive("a.rel", good);
             // file is a regular file, so no folder can be made at file/dest.
             WriteWholeFile(t.Path("file"), "a file");
             return true;
         },
         kRelease, "file/dest", "a.rel", 1, std::nullopt},
        {"damaged deflate data, found only once the data is read",
         [&](SafetyTest& t) {
             t.Archive("a.rel", {{"a.txt", "a"}, damaged});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"a CRC-32 that the data does not have",
         [&](SafetyTest& t) {
             t.Archive("a.rel", {{"a.txt", "a"}, badCrc});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"a disk that fills up half-way",
         [&](SafetyTest& t) {
             t.Archive("a.rel", {{"a.txt", std::string(3000, 'a')}, {"b.txt", "b"}});
             // The 3000-byte first file cannot fit under a 2000-byte limit, so the write fails
             // part of the way through.
             os::SetFreeSpaceLimit(2000);
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"a file, then an entry below it",
         [&](SafetyTest& t) {
             // The first entry makes a a file, and the second needs a to be a folder.
             t.Archive("a.rel", {{"a", "file"}, {"a/b.txt", "b"}, {"c", "c"}});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"a file, then a folder entry of the same name",
         [&](SafetyTest& t) {
             t.Archive("a.rel", {{"a", "file"}, folderEntry, {"c", "c"}});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"an entry named like a staging folder",
         [&](SafetyTest& t) {
             // A path segment shaped like the .~pk staging folders.
             t.Archive("a.rel", {{"a.txt", "a"}, {"sub/.~pk3a/b.txt", "b"}});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"a destination that does not exist yet, and bad data",
         [&](SafetyTest& t) {
             // The destination's parent does not exist either; since the before-snapshot of a
             // missing path is empty, the failure must not create new/dest.
             t.Archive("a.rel", {{"a.txt", "a"}, damaged});
             return true;
         },
         kRelease, "new/dest", "a.rel", 1, std::nullopt},
        {"one file name twice",
         [&](SafetyTest& t) {
             // Two entries with the name a, with another entry between them.
             t.Archive("a.rel", {{"a", "first"}, {"c", "c"}, {"a", "second"}});
             return true;
         },
         kRelease, "dest", "a.rel", 1, std::nullopt},
        {"the longest archive comment",
         [&](SafetyTest& t) {
             FixtureOptions options;
             // 65535 is the most that the end record's 16-bit comment length can state; this case
             // must succeed.
             options.comment = std::string(65535, 'c');
             t.Archive("a.rel", good, options);
             return true;
         },
         kRelease, "dest", "a.rel", 0, unpacked},
        {"a file that another program holds open keeps its old contents",
         [&](SafetyTest& t) {
             // The call must succeed: the held file keeps its old text, while gone.txt and
             // old.txt, which are not in the archive, are removed.
             t.Archive("a.rel", {{"a.txt", "a"}, {"sub/held.txt", "new"}, {"sub/b.txt", "b"}});
             WriteWholeFile(t.Path("dest/sub/held.txt"), "held");
             WriteWholeFile(t.Path("dest/sub/gone.txt"), "not in the archive");
             t.Hold("dest/sub/held.txt");
             return true;
         },
         kRelease, "dest", "a.rel", 0,
         Tree{{"a.txt", File("a")},
              {"sub", TreeItem{true, "", false}},
              {"sub/held.txt", File("held")},
              {"sub/b.txt", File("b")}}},
        {"the leftovers of a killed unpack",
         [&](SafetyTest& t) {
             t.Archive("a.rel", good);
             // A marked staging folder that nobody holds; the expected tree lacks it, so the
             // unpack removes it.
             WriteWholeFile(t.Path("dest/.~pk07/a.txt"), "half");
             WriteWholeFile(t.Path(std::string("dest/.~pk07/") + kMarkerName), "unpack");
             return true;
         },
         kRelease, "dest", "a.rel", 0, unpacked},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty work folder that holds only dest/old.txt.
        Restart();
        WriteWholeFile(Path("dest/old.txt"), "old");
        // Cases whose fixture cannot be made on this system are skipped without failing.
        if (!c.make(*this))
            continue;
        // Taken before HoldMarkedFile, since a held file cannot be read on Windows.
        const Tree before = Snapshot(Path(c.folder));
        // Kept so that every case can check that the archive bytes are unchanged.
        const std::string archive = test::ReadWholeFile(Path(c.archive));
        HoldMarkedFile();
        EXPECT_EQ(DoZipOrUnZip(kUnpack, c.kind, c.folder, c.archive), c.expected);
        // Undoes any free-space limit a case set, before Release and the snapshots write or read
        // anything.
        os::SetFreeSpaceLimit(-1);
        Release();
        // The expected tree when the case gives one, otherwise the tree from before the call.
        EXPECT_EQ(Snapshot(Path(c.folder)), c.destination ? *c.destination : before);
        EXPECT_EQ(test::ReadWholeFile(Path(c.archive)), archive);
    }
}

TEST_F(SafetyTest, NamesWindowsCannotHoldAreRefusedThereBeforeAnythingIsTouched) {
    // Each row lists entry names ending in a null pointer.
    for (const NameRow& row : kNameRows) {
        SCOPED_TRACE(row.what);
        Restart();
        WriteWholeFile(Path("dest/old.txt"), "old");
        std::vector<FixtureEntry> entries;
        Tree unpacked;
        for (const char* const* name = row.names; *name; ++name) {
            const std::string stored = *name;
            // A trailing slash makes a folder entry with no data; a file stores its own name as
            // its contents.
            const bool folder = stored.back() == '/';
            entries.emplace_back(stored, folder ? "" : stored);
            if (folder)
                entries.back().external = kExternalFolderEntry;
            // The folders of the names, then the entry itself.
            for (size_t slash = stored.find('/');
                 slash != std::string::npos && slash + 1 < stored.size();
                 slash = stored.find('/', slash + 1))
                unpacked[stored.substr(0, slash)] = TreeItem{true, "", false};
            if (!folder)
                unpacked[stored] = File(stored);
        }
        Archive("names.rel", entries);
        const Tree before = Snapshot(Path("dest"));
        // Where os::kWindowsNames holds, the archive is refused with 1 and dest stays as it was;
        // elsewhere it unpacks with 0 to exactly these entries, with old.txt gone.
        const int expected = os::kWindowsNames ? 1 : 0;
        EXPECT_EQ(DoZipOrUnZip(kUnpack, kRelease, "dest", "names.rel"), expected);
        EXPECT_EQ(Snapshot(Path("dest")), os::kWindowsNames ? before : unpacked);
    }
}

#ifndef _WIN32
// A destination that cannot be created: its parent is read-only, for an unprivileged user.
// The superuser writes anywhere, so the call runs in a child that has given up its rights.
TEST_F(SafetyTest, UnpackIntoAFolderThatCannotBeCreatedFailsAndTouchesNothing) {
    Archive("a.rel", {{"a.txt", "a"}});
    test::MakeFolders(Path("locked"));
    // Read and search rights but no write, so no dest can be made inside locked.
    fs::permissions(test::FsPath(Path("locked")), fs::perms::owner_read | fs::perms::owner_exec |
                                                      fs::perms::others_read |
                                                      fs::perms::others_exec);
    // The work folder is opened to everyone, so that an unprivileged child can still read a.rel
    // and create free.
    fs::permissions(test::FsPath(work_.path()), fs::perms::all);
    const Tree before = SnapshotTree(Path("locked"));
    // The unpack into the locked folder, then one into a free folder: the second shows that
    // the first failed for its destination, not for the archive.
    const auto unpackBoth = [] {
        // One number carries both results: 1 then 0 gives 1 * 10 + 0 = 10, which still fits in an
        // exit status.
        return DoZipOrUnZip(kUnpack, kRelease, "locked/dest", "a.rel") * 10 +
               DoZipOrUnZip(kUnpack, kRelease, "free", "a.rel");
    };
    int results = -1;
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // Group before user, because once the user is changed the process may no longer change its
        // group.
        if (child == 0) {
            // nobody: no rights on the locked folder.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(100);
            ::_exit(unpackBoth());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // Exit status 100 is used only for a failure to drop rights, so it can be told apart from
        // the combined results.
        ASSERT_NE(WEXITSTATUS(status), 100) << "the child could not give up its rights";
        results = WEXITSTATUS(status);
    } else {
        results = unpackBoth();
    }
    EXPECT_EQ(results, 10);
    EXPECT_EQ(SnapshotTree(Path("locked")), before);
    // The same archive unpacks into a folder that can be created.
    EXPECT_EQ(SnapshotTree(Path("free")), (Tree{{"a.txt", File("a")}}));
}

// Old contents that cannot be removed, though nobody holds them: a file inside a read-only
// subfolder, for an unprivileged user. The unpack fails and the destination stays whole.
TEST_F(SafetyTest, UnpackOverOldContentsThatCannotBeRemovedFailsAndTouchesNothing) {
    Archive("a.rel", {{"a.txt", "a"}});
    WriteWholeFile(Path("dest/keep.txt"), "keep");
    WriteWholeFile(Path("dest/w/locked/file.txt"), "locked");
    // The work folder, dest and dest/w are opened to everyone, so an unprivileged child can write
    // there; only dest/w/locked keeps its files.
    fs::permissions(test::FsPath(work_.path()), fs::perms::all);
    for (const char* folder : {"dest", "dest/w"})
        fs::permissions(test::FsPath(Path(folder)), fs::perms::all);
    fs::permissions(test::FsPath(Path("dest/w/locked")),
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    const Tree before = SnapshotTree(Path("dest"));
    int result = -1;
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(100);
            ::_exit(DoZipOrUnZip(kUnpack, kRelease, "dest", "a.rel"));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 100) << "the child could not give up its rights";
        result = WEXITSTATUS(status);
    } else {
        result = DoZipOrUnZip(kUnpack, kRelease, "dest", "a.rel");
    }
    // The call fails with 1 and dest must match its snapshot, keep.txt included.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(SnapshotTree(Path("dest")), before);
    // Write rights come back, so the temporary folder and locked/file.txt can be removed at
    // teardown.
    fs::permissions(test::FsPath(Path("dest/w/locked")), fs::perms::owner_all);
}
#endif

// A staging folder that a running unpack holds is left alone; a marked one that nobody holds
// is the leftover of a killed run and goes; one without the marker is the user's and stays.
TEST_F(SafetyTest, UnpackRemovesOnlyTheStagingFoldersNobodyHolds) {
    Archive("a.rel", {{"a.txt", "a"}});
    // Marked and unheld, so this folder must go.
    WriteWholeFile(Path("dest/.~pk10/x"), "dead");
    WriteWholeFile(Path(std::string("dest/.~pk10/") + kMarkerName), "unpack");
    WriteWholeFile(Path("dest/.~pk11/y"), "running");
    WriteWholeFile(Path(std::string("dest/.~pk11/") + kMarkerName), "unpack");
    WriteWholeFile(Path("dest/.~pk12/z"), "the user's");
    // Holding the folder stands in for an unpack that is still running; the hold lasts until the
    // end of the test.
    os::FolderHoldHandle running(os::HoldFolder(Path("dest/.~pk11").c_str()));
    ASSERT_TRUE(running);
    // The expected tree lacks .~pk10, keeps the held .~pk11 and the unmarked .~pk12, and lacks old
    // contents the archive does not have.
    ASSERT_EQ(DoZipOrUnZip(kUnpack, kRelease, "dest", "a.rel"), 0);
    EXPECT_EQ(SnapshotTree(Path("dest")),
              (Tree{{"a.txt", File("a")},
                    {".~pk11", TreeItem{true, "", false}},
                    {".~pk11/y", File("running")},
                    {std::string(".~pk11/") + kMarkerName, File("unpack")},
                    {".~pk12", TreeItem{true, "", false}},
                    {".~pk12/z", File("the user's")}}));
}

// ---- Pack --------------------------------------------------------------------------------

struct PackCase {
    const char* what;
    // Adds to the source folder src, beside src/f.txt; false when it cannot be made here.
    std::function<bool(SafetyTest&)> make;
    // 1 for the sources that must not pack, 0 for the control case.
    int expected;
};

TEST_F(SafetyTest, PackReplacesTheOldArchiveOnlyWithACompleteOne) {
    const std::vector<PackCase> cases = {
        {"a dangling link", [](SafetyTest& t) { return t.Link(t.Path("nowhere"), "src/dangling"); },
         1},
#ifndef _WIN32
        {"a FIFO, which must not make the pack wait",
         [](SafetyTest& t) { return ::mkfifo(t.Path("src/fifo").c_str(), 0600) == 0; }, 1},
        {"a link to a FIFO",
         [](SafetyTest& t) {
             // The FIFO lies outside src, and the case needs both the FIFO and the link to it.
             return ::mkfifo(t.Path("fifo").c_str(), 0600) == 0 &&
                    t.Link(t.Path("fifo"), "src/fifo-link");
         },
         1},
        {"65,536 files, one entry more than an archive holds",
         [](SafetyTest& t) {
             // Empty files, made without the test helpers' checks, which would take long.
             for (int i = 0; i < 65535; ++i)
                 std::ofstream(t.Path("src/" + std::to_string(i)));
             return true;
         },
         1},
        {"a link to a device without end",
         [](SafetyTest& t) { return t.Link("/dev/zero", "src/zero"); }, 1},
#endif
        {"a file held open by another program",
         [](SafetyTest& t) {
             WriteWholeFile(t.Path("src/held.txt"), "held");
             t.Hold("src/held.txt");
             return true;
         },
         1},
#ifndef _WIN32
        {"a name holding a backslash, which archives read as a separator",
         [](SafetyTest& t) {
             WriteWholeFile(t.Path("src/back\\slash.txt"), "b");
             return true;
         },
         1},
        {"a name beginning like a drive",
         [](SafetyTest& t) {
             WriteWholeFile(t.Path("src/C:x"), "c");
             return true;
         },
         1},
        {"a sparse file of 4,294,967,295 bytes, whose size marks 64-bit fields",
         [](SafetyTest& t) {
             // ftruncate gives the file its size without writing data; the descriptor is closed
             // whether open or truncation failed, and made reports both.
             const int fd = ::open(t.Path("src/big").c_str(), O_WRONLY | O_CREAT, 0600);
             const bool made = fd >= 0 && ::ftruncate(fd, 0xFFFFFFFF) == 0;
             if (fd >= 0)
                 ::close(fd);
             return made;
         },
         1},
#endif
        {"a tree that packs", [](SafetyTest&) { return true; }, 0},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        WriteWholeFile(Path("src/f.txt"), "f");
        // The old archive and a file beside it, which every case must leave in place.
        WriteWholeFile(Path("out/a.rel"), "the old archive");
        WriteWholeFile(Path("out/other.txt"), "beside the archive");
        if (!c.make(*this))
            continue;
        // Taken before HoldMarkedFile, for the same reason as in the unpack test.
        const Tree before = SnapshotTree(Path("out"));
        HoldMarkedFile();
        EXPECT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out/a.rel"), c.expected);
        Release();
        Tree after = SnapshotTree(Path("out"));
        // On success only a.rel may change; putting the old entry back lets the rest compare
        // whole, so no staging file may be left in out.
        if (c.expected == 0) {
            // The new archive in the old one's place, and nothing else new.
            ASSERT_EQ(after.count("a.rel"), 1u);
            // Checks that the archive was really rewritten.
            EXPECT_NE(after["a.rel"].contents, before.at("a.rel").contents);
            after["a.rel"] = before.at("a.rel");
        }
        // On failure out must match exactly, old archive included.
        EXPECT_EQ(after, before);
    }
}

// Staging folders of killed runs are never packed; a marked one beside the archive that nobody
// holds goes at the next pack. An archive path that is a link is written through to its target.
TEST_F(SafetyTest, PackSkipsStagingFilesAndWritesThroughALink) {
    WriteWholeFile(Path("src/f.txt"), "f");
    // A staging-named file inside the source, which must not reach the archive.
    WriteWholeFile(Path("src/.~pk40/a.rel"), "a killed pack's file");
    WriteWholeFile(Path("real/.~pk41/a.rel"), "a killed pack's file");
    // Marked and beside the archive's target, with nobody holding it, so the pack removes it.
    WriteWholeFile(Path(std::string("real/.~pk41/") + kMarkerName), "pack");
    WriteWholeFile(Path("real/a.rel"), "the old archive");
    test::MakeFolders(Path("out"));
    // Where no link can be made, the test packs straight into real/a.rel.
    const char* archive = Link(Path("real/a.rel"), "out/a.rel") ? "out/a.rel" : "real/a.rel";
    ASSERT_EQ(DoZipOrUnZip(kPack, kRelease, "src", archive), 0);
    ASSERT_EQ(DoZipOrUnZip(kUnpack, kRelease, "copy", archive), 0);
    // Only f.txt comes back, so .~pk40 was left out of the pack.
    EXPECT_EQ(SnapshotTree(Path("copy")), (Tree{{"f.txt", File("f")}}));
    EXPECT_NE(test::ReadWholeFile(Path("real/a.rel")), "the old archive");
    // real holds only a.rel: .~pk41 is gone and the pack left no staging file of its own beside
    // it.
    EXPECT_EQ(SnapshotTree(Path("real")).size(), 1u) << "a staging file is left beside it";
}

#ifndef _WIN32
TEST_F(SafetyTest, NamesThatOnlyPosixHoldsComeBackWherePackedThere) {
    // A colon and a question mark, which POSIX allows in names.
    WriteWholeFile(Path("src/report 10:30.txt"), "r");
    WriteWholeFile(Path("src/why?.txt"), "w");
    WriteWholeFile(Path("src/sub/C:x"), "c"); // a drive prefix only at the top
    WriteWholeFile(Path("src/sub/con.txt"), "con");
    // Packing and then unpacking must give back the source tree exactly.
    ASSERT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "a.rel"), 0);
    ASSERT_EQ(DoZipOrUnZip(kUnpack, kRelease, "out", "a.rel"), 0);
    EXPECT_EQ(SnapshotTree(Path("out")), SnapshotTree(Path("src")));
}
#endif

TEST_F(SafetyTest, PackLeavesItsOwnFilesOutOfThePackedFolder) {
    WriteWholeFile(Path("src/f.txt"), "f");
    WriteWholeFile(Path("src/a.rel"), "the old archive");
    // The archive lies inside the folder being packed, and an older one is already there.
    ASSERT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "src/a.rel"), 0);
    ASSERT_EQ(DoZipOrUnZip(kUnpack, kRelease, "out", "src/a.rel"), 0);
    // Neither the old archive nor any staging file was packed.
    EXPECT_EQ(SnapshotTree(Path("out")), (Tree{{"f.txt", File("f")}}));
    const Tree source = SnapshotTree(Path("src"));
    // src holds f.txt and the new a.rel, and nothing else.
    EXPECT_EQ(source.size(), 2u) << "a staging file was left behind";
}

} // namespace
} // namespace parcelkit

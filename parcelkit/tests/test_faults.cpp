// Packing and unpacking when the disk runs out of space, through DoZipOrUnZip: with the
// platform layer's free-space limit, and on a small tmpfs where the tests run as root.
//
// What must hold: the call answers 1; a pack leaves the old archive as it was and no new file;
// an unpack leaves only whole files; nothing beside the archive or the destination changes.
#include "ops/threads.h"
#include "os/os.h"
#include "parcelkit.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace parcelkit {
namespace {

using test::DecodeArchive;
using test::RandomBytes;
using test::ReadWholeFile;
using test::SnapshotTree;
using test::Tree;
using test::WriteWholeFile;

constexpr int kRelease = PARCELKIT_KIND_RELEASE;

void RemoveAll(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(test::FsPath(path), error);
}

// The disk takes only this many more bytes while the object lives.
class FreeSpace {
  public:
    explicit FreeSpace(int64_t bytes) { os::SetFreeSpaceLimit(bytes); }
    ~FreeSpace() { os::SetFreeSpaceLimit(-1); }
    FreeSpace(const FreeSpace&) = delete;
    FreeSpace& operator=(const FreeSpace&) = delete;
};

// One entry of the complete archive of the tree.
struct Layout {
    std::string name;        // as a path of the tree's snapshot: no trailing "/"
    uint64_t dataStart;      // where the entry's data begins in the archive
    uint64_t compressedSize; //
    uint64_t size;           // bytes of the file
};

class DiskFullTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = root_.Path("tree");
        WriteWholeFile(tree_ + "/a.bin", RandomBytes(6000, 1));
        WriteWholeFile(tree_ + "/sub/b.bin", RandomBytes(7000, 2));
        WriteWholeFile(tree_ + "/sub/c.zip", RandomBytes(5000, 3)); // stored
        WriteWholeFile(tree_ + "/d.bin", RandomBytes(8000, 4));
        test::MakeFolders(tree_ + "/empty");

        complete_ = root_.Path("complete.rel");
        ASSERT_EQ(DoZipOrUnZip(PARCELKIT_PACK, kRelease, tree_.c_str(), complete_.c_str()), 0);
        for (const test::DecodedEntry& entry : DecodeArchive(ReadWholeFile(complete_)).entries) {
            std::string name = entry.centralName;
            if (!name.empty() && name.back() == '/')
                name.pop_back();
            layout_.push_back({name,
                               entry.central.localHeaderOffset + 30 + entry.local.nameLength +
                                   entry.local.extraLength,
                               entry.central.compressedSize, entry.central.uncompressedSize});
        }
        ASSERT_EQ(layout_.size(), 6u);
    }

    // The indexes of the file entries that hold data.
    std::vector<size_t> FileEntries() const {
        std::vector<size_t> files;
        for (size_t i = 0; i < layout_.size(); ++i)
            if (layout_[i].size > 0)
                files.push_back(i);
        return files;
    }

    test::TempFolder root_;
    std::string tree_;
    std::string complete_;
    std::vector<Layout> layout_;
};

TEST_F(DiskFullTest, PackThatFillsTheDiskLeavesTheOldArchiveAsItWas) {
    // The disk is full from the start, fills up inside the first local header, or halfway
    // through each file entry's data in turn; the pack replaces an old archive, or makes a
    // new one.
    std::vector<uint64_t> freeSpace = {0, 40};
    for (size_t index : FileEntries())
        freeSpace.push_back(layout_[index].dataStart + layout_[index].compressedSize / 2);

    const std::string archive = root_.Path("out.rel");
    for (const bool old : {true, false}) {
        for (const uint64_t space : freeSpace) {
            SCOPED_TRACE("free space " + std::to_string(space) + (old ? ", old archive" : ""));
            if (old)
                WriteWholeFile(archive, "the old archive");
            const Tree before = SnapshotTree(root_.path());
            {
                FreeSpace limit{int64_t(space)};
                EXPECT_EQ(DoZipOrUnZip(PARCELKIT_PACK, kRelease, tree_.c_str(), archive.c_str()),
                          1);
            }
            EXPECT_EQ(SnapshotTree(root_.path()), before);
            RemoveAll(archive);
        }
    }
}

TEST_F(DiskFullTest, UnpackThatFillsTheDiskLeavesTheDestinationAsItWas) {
    const std::string destination = root_.Path("out");
    WriteWholeFile(destination + "/kept.txt", "from before");
    const Tree before = SnapshotTree(root_.path());
    for (const char* threads : {"1", "2"}) {
        test::ScopedEnvironment threadCount(kThreadsVariable, threads);
        uint64_t ahead = 0; // bytes of the files ahead of the one that fills the disk
        size_t next = 0;
        for (size_t index : FileEntries()) {
            for (; next < index; ++next)
                ahead += layout_[next].size;
            SCOPED_TRACE("filling the disk in " + layout_[index].name + " with " + threads +
                         " threads");
            {
                FreeSpace limit(int64_t(ahead + layout_[index].size / 2));
                EXPECT_EQ(DoZipOrUnZip(PARCELKIT_UNPACK, kRelease, destination.c_str(),
                                       complete_.c_str()),
                          1);
            }
            EXPECT_EQ(SnapshotTree(root_.path()), before);
        }
    }
}

TEST_F(DiskFullTest, WrappedPackageThatDoesNotFitTheScratchFileLeavesNothing) {
    const std::string work = root_.Path("work");
    const std::string destination = work + "/out";
    WriteWholeFile(work + "/package.pkg",
                   std::string("ZELKOR\0", 7) + std::string(505, 'w') + ReadWholeFile(complete_));
    WriteWholeFile(destination + "/kept.txt", "from before");
    const Tree before = SnapshotTree(work);
    test::ScopedCurrentFolder current(work);
    {
        FreeSpace limit(1000);
        EXPECT_EQ(DoZipOrUnZip(PARCELKIT_UNPACK, PARCELKIT_KIND_PACKAGE, "out", "package.pkg"), 1);
    }
    EXPECT_EQ(SnapshotTree(work), before) << "the scratch file or the destination changed";
}

#ifdef __linux__
// A tmpfs of 64 KiB mounted for the test, which needs root; skipped otherwise.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& path) : path_(path) {
        test::MakeFolders(path);
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount(path_.c_str());
    }
    bool mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

TEST_F(DiskFullTest, SmallTmpfsThatFillsUpKeepsTheOldArchiveAndTheOldTree) {
    // Files large enough to fill the small disk in the middle of their data.
    const std::string big = root_.Path("big");
    for (int i = 0; i < 5; ++i)
        WriteWholeFile(big + "/file" + std::to_string(i) + ".bin", RandomBytes(20000, 10 + i));
    const std::string bigArchive = root_.Path("big.rel");
    ASSERT_EQ(DoZipOrUnZip(PARCELKIT_PACK, kRelease, big.c_str(), bigArchive.c_str()), 0);

    const std::string disk = root_.Path("disk");
    SmallDisk small(disk);
    if (!small.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";

    // The pack fails, and its staging file goes again: the old archive is all there is.
    const std::string archive = disk + "/packed.rel";
    WriteWholeFile(archive, "the old archive");
    EXPECT_EQ(DoZipOrUnZip(PARCELKIT_PACK, kRelease, big.c_str(), archive.c_str()), 1);
    EXPECT_EQ(SnapshotTree(disk), (Tree{{"packed.rel", {false, "the old archive", false}}}));
    RemoveAll(archive);

    // The unpack fails as the disk fills up, and its staging folder goes again: the
    // destination holds what it held.
    const std::string destination = disk + "/out";
    WriteWholeFile(destination + "/kept.txt", "from before");
    const Tree before = SnapshotTree(disk);
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        test::ScopedEnvironment threadCount(kThreadsVariable, threads);
        EXPECT_EQ(DoZipOrUnZip(PARCELKIT_UNPACK, kRelease, destination.c_str(), bigArchive.c_str()),
                  1);
        EXPECT_EQ(SnapshotTree(disk), before);
    }
}
#endif

} // namespace
} // namespace parcelkit

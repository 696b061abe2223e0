// The POSIX platform layer: folder searches as the Windows calls behave, and the emulated
// share modes. The Win32 side has its own suite under tests/windows/.
#ifndef _WIN32

#include "os/os.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace parcelkit {
namespace {

using test::TempFolder;

TEST(PosixOsTest, ExactPathSearchFindsOneItemOrReportsItMissing) {
    TempFolder folder;
    test::WriteWholeFile(folder.Path("file.txt"), "x");
    test::MakeFolders(folder.Path("sub"));

    struct Case {
        std::string path;
        bool found;
        const char* name;
        bool directory;
    };
    const Case cases[] = {
        {folder.Path("file.txt"), true, "file.txt", false},
        {folder.Path("sub"), true, "sub", true},
        {"/tmp", true, "tmp", true}, // an item right below the root
        {folder.Path("sub") + "/", false, "", false},
        {folder.Path("missing"), false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        os::FindData data{};
        os::Search* search = os::FindFirst(c.path.c_str(), &data);
        ASSERT_EQ(search != nullptr, c.found);
        if (!search) {
            EXPECT_EQ(os::LastError(), os::Error::FileNotFound);
            continue;
        }
        EXPECT_STREQ(data.name, c.name);
        EXPECT_EQ((data.attributes & os::kAttrDirectory) != 0, c.directory);
        EXPECT_FALSE(os::FindNext(search, &data));
        EXPECT_EQ(os::LastError(), os::Error::NoMoreFiles);
        os::FindClose(search);
    }
}

TEST(PosixOsTest, AbsolutePathsDropDotsDoubledAndTrailingSeparatorsButKeepDotDot) {
    const struct {
        const char* base;
        const char* path;
        const char* absolute; // null: does not resolve
    } cases[] = {
        {"/work/", "src", "/work/src"},
        {"/work/", "src/", "/work/src"},
        {"/work/", "./src//sub/./", "/work/src/sub"},
        {"/work/", "../x/..", "/work/../x/.."},
        {"/work/", "/abs/dir/", "/abs/dir"},
        {"/work/", "/", "/"},
        {"/work/", ".", "/work"},
        {nullptr, "relative", nullptr},
        {nullptr, "/abs", "/abs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char out[260];
        ASSERT_EQ(os::AbsolutePath(c.base, c.path, out, sizeof out), c.absolute != nullptr);
        if (c.absolute) {
            EXPECT_STREQ(out, c.absolute);
        }
    }
    // The result must fit, dots dropped first.
    char out[260];
    std::string spelled = "/a";
    for (int i = 0; i < 100; ++i)
        spelled += "/.";
    EXPECT_TRUE(os::AbsolutePath(nullptr, spelled.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "/a");
    EXPECT_FALSE(os::AbsolutePath(nullptr, ("/" + std::string(259, 'n')).c_str(), out, sizeof out));
}

TEST(PosixOsTest, ACaseSensitiveFolderIsToldApart) {
    // Linux file systems compare names byte for byte unless made otherwise; the look-up must
    // say so for a folder with items, an empty one and one still to be made.
    TempFolder folder;
    test::WriteWholeFile(folder.Path("full/Item"), "x");
    test::MakeFolders(folder.Path("empty"));
    for (const char* name : {"full", "empty", "missing/deeper"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(os::FolderIgnoresCase(folder.Path(name).c_str()));
    }
}

TEST(PosixOsTest, FolderSearchYieldsEveryItemThenNoMoreFiles) {
    TempFolder folder;
    test::WriteWholeFile(folder.Path("a"), "");
    test::WriteWholeFile(folder.Path(".hidden"), "");
    test::MakeFolders(folder.Path("d"));

    const std::string pattern = folder.path() + "/*";
    os::FindData data{};
    os::Search* search = os::FindFirst(pattern.c_str(), &data);
    ASSERT_NE(search, nullptr);
    std::set<std::string> names;
    do {
        names.insert(data.name);
        const std::string name = data.name;
        EXPECT_EQ((data.attributes & os::kAttrDirectory) != 0,
                  name == "d" || name == "." || name == "..")
            << name;
        EXPECT_EQ((data.attributes & os::kAttrHidden) != 0, name == ".hidden") << name;
    } while (os::FindNext(search, &data));
    EXPECT_EQ(os::LastError(), os::Error::NoMoreFiles);
    os::FindClose(search);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", ".hidden", "d"}));
}

TEST(PosixOsTest, FileHeldWithoutSharingCannotBeOpenedOrDeletedUntilClosed) {
    TempFolder folder;
    const std::string path = folder.Path("held.bin");
    os::File* held =
        os::OpenFile(path.c_str(), os::kWrite, os::kShareNone, os::kCreateAlways, os::kAttrNormal);
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(
        os::OpenFile(path.c_str(), os::kRead, os::kShareRead, os::kOpenExisting, os::kAttrNormal),
        nullptr);
    EXPECT_EQ(os::LastError(), os::Error::SharingViolation);
    EXPECT_FALSE(os::DeleteFile(path.c_str()));
    EXPECT_EQ(os::LastError(), os::Error::SharingViolation);

    os::CloseFile(held);
    os::File* again =
        os::OpenFile(path.c_str(), os::kRead, os::kShareRead, os::kOpenExisting, os::kAttrNormal);
    ASSERT_NE(again, nullptr);
    os::CloseFile(again);
    EXPECT_TRUE(os::DeleteFile(path.c_str()));
}

// A file created new and open to readers is not held, is never one that was there, and its
// information is read from the file when asked for.
TEST(PosixOsTest, AFileCreatedNewAndSharedIsNotHeld) {
    TempFolder folder;
    const std::string old = folder.Path("old.bin");
    test::WriteWholeFile(old, "old");
    EXPECT_EQ(os::OpenFile(old.c_str(), os::kWrite, os::kShareRead, os::kCreateNew, 0), nullptr);
    EXPECT_EQ(os::LastError(), os::Error::AlreadyExists);
    EXPECT_EQ(test::ReadWholeFile(old), "old");

    const std::string path = folder.Path("new.bin");
    const os::FileHandle created = os::OpenOwnedFile(path.c_str(), os::kWrite, os::kShareRead,
                                                     os::kCreateNew, os::kAttrReadOnly);
    ASSERT_TRUE(created);
    EXPECT_TRUE(os::IsDiskFile(created.get()));
    os::FileInfo info{};
    ASSERT_TRUE(os::GetFileInfo(created.get(), &info));
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.attributes & os::kAttrReadOnly, os::kAttrReadOnly);
    EXPECT_GT(info.writeTime, test::FileTimeOfUtc(2020, 1, 1, 0, 0, 0));
    const os::FileHandle other =
        os::OpenOwnedFile(path.c_str(), os::kRead, os::kShareNone, os::kOpenExisting, 0);
    EXPECT_TRUE(other);
}

TEST(PosixOsTest, SpecialFilesAreNeverOpenedForReading) {
    TempFolder folder;
    const std::string fifo = folder.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = folder.Path("socket");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), folder.Path("fifo-link").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", folder.Path("zero-link").c_str()), 0);

    // A FIFO without a writer would hold an ordinary open forever, and /dev/zero never ends.
    // An open of what the caller listed as a file still refuses what it finds open; a socket
    // cannot be opened at all.
    for (const std::string& path : {fifo, socketPath, folder.Path("fifo-link"),
                                    std::string("/dev/zero"), folder.Path("zero-link")}) {
        SCOPED_TRACE(path);
        for (uint32_t flags : {os::kAttrNormal, os::kAttrNormal | os::kFlagListedFile}) {
            for (uint32_t access : {os::kRead, os::kReadWrite}) {
                EXPECT_EQ(
                    os::OpenFile(path.c_str(), access, os::kShareRead, os::kOpenExisting, flags),
                    nullptr);
                if (path != socketPath || !(flags & os::kFlagListedFile)) {
                    EXPECT_EQ(os::LastError(), os::Error::SpecialFile);
                }
            }
        }
    }

    // The listing tells them from files and folders, links followed; a dangling link reads
    // as a file.
    test::WriteWholeFile(folder.Path("file"), "x");
    ASSERT_EQ(::mkdir(folder.Path("folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(folder.Path("nowhere").c_str(), folder.Path("dangling").c_str()), 0);
    std::set<std::string> devices;
    os::FindData data{};
    os::Search* search = os::FindFirst(folder.Path("*").c_str(), &data);
    ASSERT_NE(search, nullptr);
    do {
        if (data.attributes & os::kAttrDevice)
            devices.insert(data.name);
    } while (os::FindNext(search, &data));
    os::FindClose(search);
    EXPECT_EQ(devices, (std::set<std::string>{"fifo", "socket", "fifo-link", "zero-link"}));
    ::close(listener);

    // Writing to a device stays possible: /dev/full stands in for a full disk.
    os::File* device =
        os::OpenFile("/dev/null", os::kWrite, os::kShareNone, os::kCreateAlways, os::kAttrNormal);
    ASSERT_NE(device, nullptr);
    uint32_t written = 0;
    EXPECT_TRUE(os::WriteFile(device, "x", 1, &written));
    EXPECT_EQ(written, 1u);
    os::CloseFile(device);
}

// Threads that open one file without sharing, each as often as it can: never do two hold it
// at once, and a truncating open never reaches the file while another thread holds it.
TEST(PosixOsTest, OneThreadAtATimeHoldsAFileOpenedWithoutSharing) {
    TempFolder folder;
    const std::string path = folder.Path("contended.bin");
    test::WriteWholeFile(path, "x");
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> truncatedWhileHeld{0};
    std::atomic<int> opens{0};
    auto contend = [&](uint32_t disposition) {
        for (int i = 0; i < 2000; ++i) {
            const os::FileHandle file = os::OpenOwnedFile(
                path.c_str(), os::kReadWrite, os::kShareNone, disposition, os::kAttrNormal);
            if (!file)
                continue;
            ++opens;
            if (++holders > 1)
                ++overlaps;
            uint64_t size = 0;
            if (disposition == os::kOpenExisting && os::GetFileSize(file.get(), &size) && size == 0)
                ++truncatedWhileHeld;
            uint32_t done = 0;
            os::SeekFile(file.get(), 0);
            os::WriteFile(file.get(), "x", 1, &done);
            --holders;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(contend, os::kOpenExisting);
    threads.emplace_back(contend, os::kCreateAlways);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GT(opens.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(truncatedWhileHeld.load(), 0);
}

} // namespace
} // namespace parcelkit

#endif

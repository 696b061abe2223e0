// The Win32 platform layer against the real system: share modes, creation dispositions,
// attributes, times, folder searches and their error codes, the current directory and the
// time zone.
#include "windows/win32_test_support.h"

#include "os/os.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace parcelkit::test {
namespace {

// Gives each test a fresh temporary folder; unlike Win32Behaviour it leaves the current directory
// alone and works with full paths.
class Win32Os : public ::testing::Test {
  protected:
    TempFolder folder;
    std::string Path(const std::string& relative) const { return folder.Path(relative); }
};

// Windows compares path names without regard to case, so results are lowered before comparing; the
// unsigned char cast keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// ---- Paths --------------------------------------------------------------------------------

TEST(Win32Paths, AbsolutePathsAreReadAsWindowsReadsThem) {
    char here[MAX_PATH];
    // GetCurrentDirectoryA returns the length without the NUL, or 0 on failure; more than 2
    // characters guarantees a drive and colon to take below.
    const DWORD length = ::GetCurrentDirectoryA(sizeof here, here);
    ASSERT_GT(length, 2u);
    const std::string drive(here, 2); // such as "C:"
    // AbsolutePath receives a base that ends in a backslash, and every row expects a single
    // separator after it.
    const std::string base = std::string(here) + "\\";
    const struct {
        const char* path;
        std::string absolute;
    } cases[] = {
        {"src", base + "src"},
        {"src\\", base + "src"},
        {"src/sub/", base + "src\\sub"},
        {"a\\.\\b\\..\\c", base + "a\\c"},
        {"\\outroot", drive + "\\outroot"},
        {"\\\\server\\share\\x\\..\\y\\", "\\\\server\\share\\y"},
        {"\\\\server\\share\\..\\..", "\\\\server\\share\\"},
        {"Z:/data/./src/", "Z:\\data\\src"},
        {"Z:\\", "Z:\\"},
        {"Z:\\..\\..\\x", "Z:\\x"},
    };
    // Across the rows, trailing separators are dropped, forward slashes become backslashes, "."
    // disappears and ".." removes the part before it. ".." stops at a drive root and at the share
    // of a UNC path, and a leading backslash takes the drive of the base.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char out[MAX_PATH];
        ASSERT_TRUE(os::AbsolutePath(base.c_str(), c.path, out, sizeof out));
        EXPECT_EQ(Lower(out), Lower(c.absolute));
    }
    // Long in its text, short once collapsed.
    std::string climbing = "Z:\\data";
    // Appends "\." until the text is at least 400 characters, well past MAX_PATH, though it
    // collapses back to "Z:\data".
    while (climbing.size() < 400)
        climbing += "\\.";
    char out[MAX_PATH];
    // With a null base, an absolute path still resolves.
    ASSERT_TRUE(os::AbsolutePath(nullptr, climbing.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "Z:\\data");
    // A relative path with no base to join fails. So does "Z:\" plus 300 characters, 303 in all,
    // which stays above MAX_PATH (260) because nothing in it collapses.
    EXPECT_FALSE(os::AbsolutePath(nullptr, "relative", out, sizeof out));
    EXPECT_FALSE(
        os::AbsolutePath(nullptr, ("Z:\\" + std::string(300, 'n')).c_str(), out, sizeof out));
}

TEST(Win32Paths, NamesAreShownAsTheCodePageReadsThem) {
    std::string shown;
    // A name made only of ASCII characters comes back unchanged and is accepted, so this part runs
    // on any system.
    EXPECT_TRUE(os::NameInCodePage("plain/name.txt", &shown));
    EXPECT_EQ(shown, "plain/name.txt");
    if (::GetACP() != 1252)
        GTEST_SKIP() << "the rows below are for code page 1252; this system has " << ::GetACP();
    // UTF-8 of another system reads as other letters here, and is told apart.
    EXPECT_FALSE(os::NameInCodePage("\xe6\x97\xa5\xe6\x9c\xac.txt", &shown));
    EXPECT_EQ(shown, "\xc3\xa6\xe2\x80\x94\xc2\xa5\xc3\xa6\xc5\x93\xc2\xac.txt"); // æ—¥æœ¬.txt
    // A name of this code page: é is 0xE9, not UTF-8.
    EXPECT_TRUE(os::NameInCodePage("caf\xe9.txt", &shown));
    EXPECT_EQ(shown, "caf\xc3\xa9.txt");
}

// ---- Files --------------------------------------------------------------------------------

struct ShareCase {
    // A handle that stays open, a second open of the same file, and whether that second open
    // should succeed.
    const char* what;
    uint32_t firstAccess, firstShare;
    uint32_t secondAccess, secondShare;
    bool secondOpens;
};

// Windows admits the second open only if the first handle's share mode allows its access and its
// own share mode allows the first handle's access. In the fourth row reading is shared, but the
// second handle shares only reading while the first one writes, so it fails.
TEST_F(Win32Os, ShareModesDecideWhetherASecondOpenSucceeds) {
    const ShareCase cases[] = {
        {"two readers sharing reading", os::kRead, os::kShareRead, os::kRead, os::kShareRead, true},
        {"a reader after an exclusive reader", os::kRead, os::kShareNone, os::kRead, os::kShareRead,
         false},
        {"a reader after an exclusive writer", os::kWrite, os::kShareNone, os::kRead,
         os::kShareRead, false},
        {"a reader that shares only reading after a writer", os::kWrite, os::kShareRead, os::kRead,
         os::kShareRead, false},
        {"an exclusive reader-writer after a reader", os::kRead, os::kShareRead, os::kReadWrite,
         os::kShareNone, false},
    };
    WriteWholeFile(Path("file.bin"), "content");
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.what);
        os::File* first = os::OpenFile(Path("file.bin").c_str(), c.firstAccess, c.firstShare,
                                       os::kOpenExisting, os::kAttrNormal);
        ASSERT_NE(first, nullptr);
        os::File* second = os::OpenFile(Path("file.bin").c_str(), c.secondAccess, c.secondShare,
                                        os::kOpenExisting, os::kAttrNormal);
        EXPECT_EQ(second != nullptr, c.secondOpens);
        // Every refused open must report a sharing violation, not some other error.
        if (!second) {
            EXPECT_EQ(os::LastError(), os::Error::SharingViolation);
        }
        os::CloseFile(second);
        os::CloseFile(first);
    }
}

// The dispositions behave like CreateFile's: open-existing needs the file, open-always opens or
// creates it, and create-always creates it or empties it.
TEST_F(Win32Os, DispositionsCreateTruncateOrRequireTheFile) {
    const std::string path = Path("file.bin");
    EXPECT_EQ(
        os::OpenFile(path.c_str(), os::kRead, os::kShareRead, os::kOpenExisting, os::kAttrNormal),
        nullptr);
    // Opening a missing file with open-existing fails with FileNotFound.
    EXPECT_EQ(os::LastError(), os::Error::FileNotFound);

    // Open-always creates the file, here with the write-through flag of the scratch file.
    os::File* file = os::OpenFile(path.c_str(), os::kReadWrite, os::kShareNone, os::kOpenAlways,
                                  os::kAttrNormal | os::kFlagWriteThrough);
    ASSERT_NE(file, nullptr);
    uint32_t done = 0;
    EXPECT_TRUE(os::WriteFile(file, "0123456789", 10, &done));
    // done reports the bytes actually written, here all 10.
    EXPECT_EQ(done, 10u);
    os::CloseFile(file);

    // Open-always keeps what an existing file holds; create-always empties it.
    file = os::OpenFile(path.c_str(), os::kReadWrite, os::kShareNone, os::kOpenAlways,
                        os::kAttrNormal);
    ASSERT_NE(file, nullptr);
    uint64_t size = 0;
    EXPECT_TRUE(os::GetFileSize(file, &size));
    // The 10 bytes written earlier survive the open-always reopen.
    EXPECT_EQ(size, 10u);
    os::CloseFile(file);
    file =
        os::OpenFile(path.c_str(), os::kWrite, os::kShareNone, os::kCreateAlways, os::kAttrNormal);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(os::GetFileSize(file, &size));
    // create-always emptied the same file to 0 bytes.
    EXPECT_EQ(size, 0u);
    os::CloseFile(file);
}

// Attributes passed at creation land on the new file. Each bit is tested on its own, since the
// system may add others.
TEST_F(Win32Os, ACreatedFileGetsTheRequestedAttributes) {
    const std::string path = Path("made.txt");
    os::File* file = os::OpenFile(path.c_str(), os::kWrite, os::kShareNone, os::kCreateAlways,
                                  os::kAttrReadOnly | os::kAttrHidden | os::kAttrArchive);
    ASSERT_NE(file, nullptr);
    os::CloseFile(file);
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_ARCHIVE);
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32Os, ReadsWritesAndSeeksThroughTheHandle) {
    const std::string path = Path("file.bin");
    os::File* file = os::OpenFile(path.c_str(), os::kReadWrite, os::kShareNone, os::kCreateAlways,
                                  os::kAttrNormal);
    ASSERT_NE(file, nullptr);
    uint32_t done = 0;
    ASSERT_TRUE(os::WriteFile(file, "0123456789", 10, &done));
    // The write leaves the position at 10. The seek moves it back to 4, so a 100-byte read returns
    // only the 6 bytes up to the end, "456789".
    ASSERT_TRUE(os::SeekFile(file, 4));
    char buffer[100] = {};
    EXPECT_TRUE(os::ReadFile(file, buffer, sizeof buffer, &done));
    EXPECT_EQ(std::string(buffer, done), "456789");
    EXPECT_TRUE(os::ReadFile(file, buffer, sizeof buffer, &done));
    EXPECT_EQ(done, 0u) << "a read at the end of the file transfers nothing";
    // A file on disk, as opposed to the device in the next test.
    EXPECT_TRUE(os::IsDiskFile(file));
    os::CloseFile(file);
}

TEST_F(Win32Os, OnlyFilesOnDiskAreDiskFiles) {
    // NUL is the Windows null device: opening it succeeds, yet it is not a disk file.
    os::File* device =
        os::OpenFile("NUL", os::kWrite, os::kShareRead, os::kOpenExisting, os::kAttrNormal);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(os::IsDiskFile(device));
    os::CloseFile(device);
}

TEST_F(Win32Os, FileInfoCarriesAttributesAndSize) {
    const std::string path = Path("info.txt");
    WriteWholeFile(path, std::string(1234, 'x'));
    ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                       FILE_ATTRIBUTE_ARCHIVE));
    os::File* file =
        os::OpenFile(path.c_str(), os::kRead, os::kShareRead, os::kOpenExisting, os::kAttrNormal);
    ASSERT_NE(file, nullptr);
    os::FileInfo info{};
    ASSERT_TRUE(os::GetFileInfo(file, &info));
    os::CloseFile(file);
    // The mask includes the directory bit, so the check also proves the file is not reported as a
    // folder; any other bits the system sets are ignored.
    EXPECT_EQ(info.attributes &
                  (os::kAttrReadOnly | os::kAttrHidden | os::kAttrArchive | os::kAttrDirectory),
              os::kAttrReadOnly | os::kAttrHidden | os::kAttrArchive);
    EXPECT_EQ(info.size, 1234u);
    // 1234 bytes of 'x' have no "MZ" header, so the file is not marked executable.
    EXPECT_FALSE(info.executable);
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A file of `size` bytes with a DOS header whose pointer to the newer header is `offset`,
// and `signature` at that offset.
std::string ProgramImage(size_t size, uint32_t offset, const std::string& signature,
                         const std::string& magic = "MZ") {
    // Any byte not written below stays zero. The magic fills the first bytes, cut to the file
    // size.
    std::string bytes(size, '\0');
    bytes.replace(0, std::min(magic.size(), size), magic.substr(0, size));
    // Stores the pointer little-endian in bytes 60 to 63 and skips any byte past the end, so a
    // file of 60 bytes or fewer gets no pointer at all.
    for (int i = 0; i < 4 && 60 + i < int(size); ++i)
        bytes[60 + i] = char(offset >> (8 * i));
    // The signature is written only when offset lies inside the file, cut to the bytes left.
    // ProgramImage(180, 128, pe) fills bytes 128 to 131, and 180 - 128 = 52 bytes run from the
    // signature to the end.
    if (offset < size)
        bytes.replace(offset, std::min(signature.size(), size - offset), signature);
    return bytes;
}

// A file counts as a program when it starts with "MZ" and its header pointer leads to "PE\0\0",
// "NE", "LE" or "MZ" with at least 52 bytes left from there to the end; the name plays no part.
TEST_F(Win32Os, ExecutablesAreRecognisedByTheirHeaders) {
    const std::string pe("PE\0\0", 4);
    const struct {
        const char* what;
        std::string bytes;
        bool executable;
    } cases[] = {
        {"a PE program", ProgramImage(512, 128, pe), true},
        {"an NE program", ProgramImage(512, 128, "NE"), true},
        {"an LE program", ProgramImage(512, 128, "LE"), true},
        {"an MZ signature at the pointer", ProgramImage(512, 128, "MZ"), true},
        {"the signature exactly 52 bytes before the end", ProgramImage(180, 128, pe), true},
        {"the signature 51 bytes before the end", ProgramImage(179, 128, pe), false},
        {"an unknown signature", ProgramImage(512, 128, "PX"), false},
        {"PE without its two zero bytes", ProgramImage(512, 128, "PEXX"), false},
        {"no DOS magic", ProgramImage(512, 128, pe, "ZM"), false},
        {"a pointer beyond the end", ProgramImage(512, 0x7FFFFFF0, pe), false},
        {"a file of 40 bytes", ProgramImage(40, 0, "", "MZ"), false},
        {"a short file too small for the pointer", ProgramImage(50, 0, "", "MZ"), false},
        {"plain text", std::string(600, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("program.bin");
        WriteWholeFile(path, c.bytes);
        os::File* file = os::OpenFile(path.c_str(), os::kRead, os::kShareRead, os::kOpenExisting,
                                      os::kAttrNormal);
        ASSERT_NE(file, nullptr);
        // The test must not move the read position: the writer reads the data next.
        ASSERT_TRUE(os::SeekFile(file, 2));
        os::FileInfo info{};
        ASSERT_TRUE(os::GetFileInfo(file, &info));
        EXPECT_EQ(info.executable, c.executable);
        char next[2] = {};
        uint32_t done = 0;
        // Reading two bytes must now return bytes 2 and 3, which proves the position is still 2
        // after GetFileInfo.
        ASSERT_TRUE(os::ReadFile(file, next, 2, &done));
        EXPECT_EQ(std::string(next, done), c.bytes.substr(2, 2));
        os::CloseFile(file);
    }
}

// Three distinct file time values are set through one handle and read back through GetFileInfo on
// a second handle opened afterwards.
TEST_F(Win32Os, FileTimesSetOnAHandleReadBack) {
    const std::string path = Path("timed.txt");
    WriteWholeFile(path, "t");
    const uint64_t creation = FileTimeOfUtc(2018, 5, 6, 7, 8, 9);
    const uint64_t access = FileTimeOfUtc(2020, 1, 2, 3, 4, 5);
    const uint64_t write = FileTimeOfUtc(2019, 4, 2, 6, 22, 34);
    os::File* file =
        os::OpenFile(path.c_str(), os::kWrite, os::kShareNone, os::kOpenExisting, os::kAttrNormal);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(os::SetFileTimes(file, creation, access, write));
    os::CloseFile(file);

    file =
        os::OpenFile(path.c_str(), os::kRead, os::kShareRead, os::kOpenExisting, os::kAttrNormal);
    ASSERT_NE(file, nullptr);
    os::FileInfo info{};
    ASSERT_TRUE(os::GetFileInfo(file, &info));
    os::CloseFile(file);
    EXPECT_EQ(info.writeTime, write);
    EXPECT_EQ(info.accessTime, access);
    // The write and access times are checked before the skip, so they are tested on every system.
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine keeps no creation time of its own: it reads back the write time";
    EXPECT_EQ(info.creationTime, creation);
}

// ---- Paths and folders ----------------------------------------------------------------------

TEST_F(Win32Os, AReadOnlyFileIsDeletedOnlyAfterItsAttributesAreReset) {
    const std::string path = Path("locked.txt");
    WriteWholeFile(path, "x");
    ASSERT_TRUE(os::SetFileAttributes(path.c_str(), os::kAttrReadOnly));
    // A read-only file refuses deletion with AccessDenied; resetting it to normal attributes is
    // enough to allow the delete.
    EXPECT_FALSE(os::DeleteFile(path.c_str()));
    EXPECT_EQ(os::LastError(), os::Error::AccessDenied);
    ASSERT_TRUE(os::SetFileAttributes(path.c_str(), os::kAttrNormal));
    EXPECT_TRUE(os::DeleteFile(path.c_str()));
    EXPECT_FALSE(PathExists(path));
}

TEST_F(Win32Os, AFileHeldWithoutSharingCannotBeDeleted) {
    const std::string path = Path("held.txt");
    WriteWholeFile(path, "x");
    // The file is held for reading with no sharing at all, delete sharing included, so the delete
    // fails with a sharing violation rather than access denied.
    HeldFile holder(path, GENERIC_READ, 0);
    ASSERT_TRUE(holder.valid());
    EXPECT_FALSE(os::DeleteFile(path.c_str()));
    EXPECT_EQ(os::LastError(), os::Error::SharingViolation);
}

TEST_F(Win32Os, FoldersAreCreatedOnceAndRemovedWhenEmpty) {
    const std::string path = Path("sub");
    // CreateFolder fails with AlreadyExists whether the name is taken by a folder or by a file.
    EXPECT_TRUE(os::CreateFolder(path.c_str()));
    EXPECT_FALSE(os::CreateFolder(path.c_str()));
    EXPECT_EQ(os::LastError(), os::Error::AlreadyExists);
    WriteWholeFile(Path("file.txt"), "x");
    EXPECT_FALSE(os::CreateFolder(Path("file.txt").c_str()));
    EXPECT_EQ(os::LastError(), os::Error::AlreadyExists);

    WriteWholeFile(Path("sub/inner.txt"), "x");
    // A folder that still holds a file cannot be removed; once the file is gone, it can.
    EXPECT_FALSE(os::RemoveFolder(path.c_str()));
    ASSERT_TRUE(os::DeleteFile(Path("sub/inner.txt").c_str()));
    EXPECT_TRUE(os::RemoveFolder(path.c_str()));
    EXPECT_FALSE(PathExists(path));
}

// Every name a search yields, with its attributes, and the error that ended it.
std::vector<os::FindData> SearchAll(const std::string& pattern, os::Error* end) {
    // If FindFirst fails, the vector stays empty and end gets that failure; otherwise end gets the
    // error that made FindNext stop.
    std::vector<os::FindData> found;
    os::FindData data{};
    os::Search* search = os::FindFirst(pattern.c_str(), &data);
    if (!search) {
        *end = os::LastError().reason;
        return found;
    }
    // A do-while, because FindFirst already filled data with the first item; each FindNext
    // overwrites it with the next one.
    do
        found.push_back(data);
    while (os::FindNext(search, &data));
    *end = os::LastError().reason;
    // LastError was read before this call, so end reflects the FindNext that ended the loop.
    os::FindClose(search);
    return found;
}

// A "*" search lists the folder's own entries, "." and ".." included, each once, and ends with
// NoMoreFiles rather than another error.
TEST_F(Win32Os, AFolderSearchYieldsEveryItemAndEndsWithNoMoreFiles) {
    WriteWholeFile(Path("b.txt"), "b");
    WriteWholeFile(Path("A.txt"), "a");
    MakeFolders(Path("sub"));
    os::Error end = os::Error::None;
    const auto found = SearchAll(folder.path() + "\\*", &end);
    EXPECT_EQ(end, os::Error::NoMoreFiles);
    std::set<std::string> names;
    for (const os::FindData& item : found) {
        names.insert(item.name);
        const bool isFolder = item.attributes & os::kAttrDirectory;
        // Only ".", ".." and sub should carry the directory bit; no other name here starts with a
        // dot.
        EXPECT_EQ(isFolder, item.name[0] == '.' || std::string(item.name) == "sub") << item.name;
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "A.txt", "b.txt", "sub"}));
    // Equal sizes show that no name came back twice.
    EXPECT_EQ(found.size(), names.size());
}

// A path with no wildcard finds that item alone, whether file or folder; every row that finds
// nothing must end with FileNotFound, never NoMoreFiles.
TEST_F(Win32Os, AnExactPathSearchFindsOneItemOrNothing) {
    WriteWholeFile(Path("one.txt"), "1");
    MakeFolders(Path("sub"));
    const struct {
        std::string pattern;
        size_t items;
        os::Error end;
    } cases[] = {
        {Path("one.txt"), 1, os::Error::NoMoreFiles},
        {Path("sub"), 1, os::Error::NoMoreFiles},
        {Path("sub") + "\\", 0, os::Error::FileNotFound},      // a trailing backslash
        {Path("missing.txt"), 0, os::Error::FileNotFound},     // nothing there
        {Path("missing") + "\\*", 0, os::Error::FileNotFound}, // no such folder
        {Path("sub") + "\\*", 2, os::Error::NoMoreFiles},      // an empty folder: . and ..
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        os::Error end = os::Error::None;
        EXPECT_EQ(SearchAll(c.pattern, &end).size(), c.items);
        EXPECT_EQ(end, c.end);
    }
}

TEST_F(Win32Os, TheCurrentFolderIsReadIntoTheCallersBuffer) {
    {
        ScopedCurrentDirectory here(folder.path());
        char buffer[MAX_PATH] = {};
        // The returned length excludes the NUL and must equal the length of the copied string.
        const uint32_t length = os::GetCurrentFolder(buffer, sizeof buffer);
        EXPECT_EQ(length, std::string(buffer).size());
        EXPECT_EQ(Lower(buffer), Lower(folder.path()));
        char small[3] = {'x', 'x', 'x'};
        // Three bytes are too short for any path below a drive root, so this is the short-buffer
        // case, and the result must be length + 1.
        EXPECT_EQ(os::GetCurrentFolder(small, sizeof small), length + 1)
            << "a short buffer gets the size it needs, the NUL included";
    }
    // The first three characters of the work folder, such as C:\, are its drive root.
    const std::string root = folder.path().substr(0, 3); // such as C:\ .
    ScopedCurrentDirectory atRoot(root);
    char buffer[MAX_PATH] = {};
    EXPECT_EQ(os::GetCurrentFolder(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer), root) << "a drive root keeps its backslash";
}

// An identity is a volume plus a file index; two paths name the same item exactly when both parts
// match.
TEST_F(Win32Os, PathsToTheSameItemHaveTheSameIdentity) {
    WriteWholeFile(Path("sub/file.txt"), "x");
    WriteWholeFile(Path("other.txt"), "y");
    os::FileId file{}, sameFile{}, other{}, folderId{}, sameFolder{};
    ASSERT_TRUE(os::GetPathId(Path("sub/file.txt").c_str(), &file));
    // Names are compared without regard to case, and ".." is resolved.
    ASSERT_TRUE(os::GetPathId((Path("SUB") + "\\..\\sub\\FILE.TXT").c_str(), &sameFile));
    ASSERT_TRUE(os::GetPathId(Path("other.txt").c_str(), &other));
    ASSERT_TRUE(os::GetPathId(Path("sub").c_str(), &folderId));
    ASSERT_TRUE(os::GetPathId((Path("sub") + "\\.").c_str(), &sameFolder));
    // Compared field by field; the file and its folder must differ at least in their index.
    EXPECT_TRUE(file.volume == sameFile.volume && file.index == sameFile.index);
    EXPECT_FALSE(file.volume == other.volume && file.index == other.index);
    EXPECT_TRUE(folderId.volume == sameFolder.volume && folderId.index == sameFolder.index);
    EXPECT_FALSE(folderId.index == file.index);

    HeldFile holder(Path("other.txt"), GENERIC_READ, 0);
    ASSERT_TRUE(holder.valid());
    EXPECT_TRUE(os::GetPathId(Path("other.txt").c_str(), &other))
        << "a file held without sharing still has an identity";
    // A missing path fails with FileNotFound.
    EXPECT_FALSE(os::GetPathId(Path("missing").c_str(), &other));
    EXPECT_EQ(os::LastError(), os::Error::FileNotFound);
}

// ---- Time -----------------------------------------------------------------------------------

TEST(Win32Time, TheBiasAndTheLocalClockFollowTheTimeZone) {
    // Skipped unless the process runs in the suite's fixed zone, since both expected values depend
    // on it.
    if (!SuiteTimeZoneSet())
        GTEST_SKIP() << "run with TZ=" << kSuiteTimeZone;
    // The bias counts minutes from local time to UTC, so local time is UTC minus the bias.
    EXPECT_EQ(os::TimeZoneBiasMinutes(), kSuiteBiasMinutes);
    const int64_t utc = int64_t(os::SystemTimeAsFileTime());
    const int64_t local = int64_t(os::LocalTimeAsFileTime());
    // One minute is 60 × 10,000,000 units of 100 ns; the negated bias in those units is how far
    // the local clock runs ahead of UTC.
    const int64_t shift = -int64_t(kSuiteBiasMinutes) * 60 * 10000000;
    // The two clocks are read one after the other, so up to 2 seconds of drift, 20,000,000 units,
    // is allowed.
    EXPECT_NEAR(double(local - utc), double(shift), 2.0 * 10000000);
}

} // namespace
} // namespace parcelkit::test

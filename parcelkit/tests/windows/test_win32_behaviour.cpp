// What packing and unpacking do on Windows only: files held open by other programs, the
// archive being written inside the packed folder, read-only files in the destination,
// path resolution against the current directory, the time zone bias and file times.
#include "windows/win32_test_support.h"

#include "api/exports.h"
#include "ops/unpack.h"
#include "parcelkit.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace parcelkit::test {
namespace {

// Operation codes for the first argument of DoZipOrUnZip: 1 packs a folder into an archive, 2
// unpacks an archive into a folder.
constexpr int kPack = 1;
constexpr int kUnpack = 2;
// Format codes for the second argument: a release archive, or a package, which may be plain or sit
// behind the 512-byte wrapper that Wrapped builds below.
constexpr int kRelease = 1;
constexpr int kPackage = 2;

// Gives each test its own temporary folder and makes it the current directory, so the relative
// paths handed to DoZipOrUnZip land inside it.
class Win32Behaviour : public ::testing::Test {
  protected:
    // Members are constructed in declaration order, so folder exists before here switches into it.
    // They are destroyed in reverse order, so here is torn down before folder.
    Win32Behaviour() : here(folder.path()) {}

    TempFolder folder;
    ScopedCurrentDirectory here; // every relative path below is inside `folder`

    // Tests write forward slashes here, while the relative paths they give DoZipOrUnZip use
    // backslashes.
    std::string Path(const std::string& relative) const { return folder.Path(relative); }

    // A folder "src" holding a.txt, b.txt and sub/c.txt.
    void MakeSource() {
        // The nested file gives every unpack a subfolder to recreate; later checks of
        // dst/sub/c.txt show that the whole tree came through.
        WriteWholeFile(Path("src/a.txt"), "alpha");
        WriteWholeFile(Path("src/b.txt"), "bravo");
        WriteWholeFile(Path("src/sub/c.txt"), "charlie");
    }
};

// Windows admits a second open only when each handle's share mode allows the other's access. An
// exclusive reader shuts the packer out. A writer that shares reading still fails the pack,
// because the packer's own open does not share writing. A reader that shares reading lets it
// through. Return 1 is failure, 0 is success.
TEST_F(Win32Behaviour, ASourceFileHeldWithoutReadSharingFailsThePack) {
    MakeSource();
    const struct {
        const char* what;
        DWORD access, share;
        int code;
    } cases[] = {
        {"held for reading without sharing", GENERIC_READ, 0, 1},
        {"held for writing, sharing reading", GENERIC_WRITE, FILE_SHARE_READ, 1},
        {"held for reading, sharing reading", GENERIC_READ, FILE_SHARE_READ, 0},
    };
    for (const auto& c : cases) {
        // The holder is destroyed at the end of each iteration, so every row starts with b.txt
        // free.
        SCOPED_TRACE(c.what);
        HeldFile holder(Path("src/b.txt"), c.access, c.share);
        ASSERT_TRUE(holder.valid());
        EXPECT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out.rel"), c.code);
    }
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
    // directory_iterator lists only the folder's own entries, in no set order; sorting lets tests
    // compare against a literal sorted list.
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(FsPath(folder)))
        names.push_back(NarrowPath(item.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// The archive is written into the very folder being packed, and it must not become an entry of
// itself, as the unpacked dst shows.
TEST_F(Win32Behaviour, AnArchiveInsideThePackedFolderIsLeftOut) {
    WriteWholeFile(Path("src/a.txt"), "alpha");
    WriteWholeFile(Path("src/z.txt"), "zulu");
    // Twice: the second pack replaces the archive the first one made.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // In round 0, m.rel does not exist yet. In round 1 it already sits in src, so it must be
        // skipped as a source and also replaced as the target.
        EXPECT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "src\\m.rel"), 0);
        EXPECT_EQ(Names(Path("src")), (std::vector<std::string>{"a.txt", "m.rel", "z.txt"}));
        EXPECT_EQ(DoZipOrUnZip(kUnpack, kRelease, "dst", "src\\m.rel"), 0);
        // dst holds only the two text files, so m.rel was never packed; in round 1 the unpack
        // replaces round 0's output rather than adding to it.
        EXPECT_EQ(Names(Path("dst")), (std::vector<std::string>{"a.txt", "z.txt"}));
    }
}

// A failed pack must neither change the archive already at the target nor leave any half-written
// or scratch file beside it.
TEST_F(Win32Behaviour, AFailedPackLeavesTheOldArchiveAsItWasAndNoNewFile) {
    MakeSource();
    WriteWholeFile(Path("out/a.rel"), "the old archive");
    {
        // A source file that another program holds without sharing stops the walk.
        HeldFile holder(Path("src/b.txt"), GENERIC_READ, 0);
        ASSERT_TRUE(holder.valid());
        // The walk fails at b.txt, while the archive may already be partly written; out must still
        // hold only the untouched a.rel.
        EXPECT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out\\a.rel"), 1);
    }
    EXPECT_EQ(ReadWholeFile(Path("out/a.rel")), "the old archive");
    EXPECT_EQ(Names(Path("out")), std::vector<std::string>{"a.rel"});
    {
        // The old archive held open without delete sharing cannot be replaced.
        HeldFile holder(Path("out/a.rel"), GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(holder.valid());
        EXPECT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out\\a.rel"), 1);
    }
    EXPECT_EQ(ReadWholeFile(Path("out/a.rel")), "the old archive");
    EXPECT_EQ(Names(Path("out")), std::vector<std::string>{"a.rel"});
    // With both holders gone, the same pack succeeds and out still holds only a.rel, so a
    // successful replacement leaves no scratch file either.
    EXPECT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out\\a.rel"), 0);
    EXPECT_EQ(Names(Path("out")), std::vector<std::string>{"a.rel"});
}

// Unpacking clears the destination, which would delete the archive being read. The unpack must see
// that the archive lies inside dst by comparing file identity, not path text, and must refuse with
// 1.
TEST_F(Win32Behaviour, AnArchiveInsideItsDestinationIsFoundByItsFileIndex) {
    MakeSource();
    ASSERT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out.rel"), 0);
    const std::string archive = ReadWholeFile(Path("out.rel"));
    // The three spellings are a file directly in dst, a file in a subfolder of dst, and
    // dst\sub\..\a.rel, which names the same file as dst\a.rel only after ".." is resolved.
    for (const char* inside : {"dst\\a.rel", "dst\\sub\\a.rel", "dst\\sub\\..\\a.rel"}) {
        SCOPED_TRACE(inside);
        // Each row rebuilds dst from scratch, so a row that wrongly cleared it cannot affect the
        // next row.
        std::filesystem::remove_all(FsPath(Path("dst")));
        WriteWholeFile(Path("dst/old.txt"), "old");
        WriteWholeFile(Path("dst/sub/a.rel"), archive);
        WriteWholeFile(Path("dst/a.rel"), archive);
        // Taken after all the writes, so an equal listing afterwards shows that the refused unpack
        // deleted and created nothing.
        const auto before = Names(Path("dst"));
        EXPECT_EQ(DoZipOrUnZip(kUnpack, kRelease, "dst", inside), 1);
        EXPECT_EQ(Names(Path("dst")), before);
        EXPECT_EQ(ReadWholeFile(Path("dst/old.txt")), "old");
        EXPECT_EQ(ReadWholeFile(Path("dst/sub/a.rel")), archive);
    }
}

// ClearFolder must remove files whose read-only, hidden or system attributes block a plain delete,
// including one a level down, and then remove the folder itself.
TEST_F(Win32Behaviour, ClearingAFolderResetsReadOnlyFilesAndDeletesThem) {
    WriteWholeFile(Path("old/locked.txt"), "x");
    WriteWholeFile(Path("old/deep/locked.txt"), "y");
    WriteWholeFile(Path("old/hidden.txt"), "z");
    ASSERT_TRUE(::SetFileAttributesA(Path("old/locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesA(Path("old/deep/locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesA(Path("old/hidden.txt").c_str(),
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_TRUE(ClearFolder(Path("old").c_str()));
    EXPECT_FALSE(PathExists(Path("old")));

    // The same through an unpack into a destination holding read-only files.
    MakeSource();
    // This read-only file is not in the archive, so a successful unpack must clear it away before
    // extracting.
    WriteWholeFile(Path("dst/stale.txt"), "stale");
    ASSERT_TRUE(::SetFileAttributesA(Path("dst/stale.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out.rel"), 0);
    EXPECT_EQ(DoZipOrUnZip(kUnpack, kRelease, "dst", "out.rel"), 0);
    EXPECT_FALSE(PathExists(Path("dst/stale.txt")));
    EXPECT_EQ(ReadWholeFile(Path("dst/sub/c.txt")), "charlie");
}

// A destination file that someone else holds without sharing cannot be replaced. The unpack leaves
// its old contents, still extracts the other files and returns 0.
TEST_F(Win32Behaviour, AnOutputFileHeldWithoutSharingIsSkippedAndTheUnpackSucceeds) {
    MakeSource();
    ASSERT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out.rel"), 0);
    WriteWholeFile(Path("dst/a.txt"), "held by another program");
    {
        HeldFile holder(Path("dst/a.txt"), GENERIC_READ, 0);
        ASSERT_TRUE(holder.valid());
        EXPECT_EQ(DoZipOrUnZip(kUnpack, kRelease, "dst", "out.rel"), 0);
    }
    EXPECT_EQ(ReadWholeFile(Path("dst/a.txt")), "held by another program");
    EXPECT_EQ(ReadWholeFile(Path("dst/b.txt")), "bravo");
    EXPECT_EQ(ReadWholeFile(Path("dst/sub/c.txt")), "charlie");
}

// A package file: the 512-byte wrapper header with its tag, then the archive.
std::string Wrapped(const std::string& archive) {
    // Bytes 0 to 5 hold the tag and bytes 6 to 511 stay zero; the archive follows unchanged from
    // offset 512.
    std::string header(512, '\0');
    header.replace(0, 6, "ZELKOR");
    return header + archive;
}

// The holders below read and share only reading, so any open of the package that asks for write
// access would fail. Unwrapping must therefore work with read access alone.
TEST_F(Win32Behaviour, APackageThatOthersKeepFromWritingIsStillUnwrapped) {
    MakeSource();
    ASSERT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out.rel"), 0);
    // plain.pkg is packed directly in the package format and has no wrapper; wrapped.pkg is a
    // release archive behind the 512-byte header.
    ASSERT_EQ(DoZipOrUnZip(kPack, kPackage, "src", "plain.pkg"), 0);
    WriteWholeFile(Path("wrapped.pkg"), Wrapped(ReadWholeFile(Path("out.rel"))));
    // A wrapped release archive unpacks only after unwrapping; a plain package archive only
    // when it is unpacked directly. Unwrapping only reads the package.
    EXPECT_EQ(DoZipOrUnZip(kUnpack, kPackage, "free", "wrapped.pkg"), 0);
    EXPECT_EQ(ReadWholeFile(Path("free/sub/c.txt")), "charlie");

    for (const char* package : {"wrapped.pkg", "plain.pkg"}) {
        SCOPED_TRACE(package);
        // Another program reads the package and lets others read it, not write it.
        HeldFile holder(Path(package), GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(holder.valid());
        // Both rows unpack into the same dst; the second run replaces the first run's output, and
        // c.txt shows that each tree arrived.
        EXPECT_EQ(DoZipOrUnZip(kUnpack, kPackage, "dst", package), 0);
        EXPECT_EQ(ReadWholeFile(Path("dst/sub/c.txt")), "charlie");
        // No file named TempPackage.rel may remain in the work folder after the unpack.
        EXPECT_FALSE(PathExists(Path("TempPackage.rel")));
    }
}

// A read-only package is the same case as one held against writing, reached through its attributes
// instead of another handle.
TEST_F(Win32Behaviour, AReadOnlyPackageIsUnwrapped) {
    MakeSource();
    ASSERT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out.rel"), 0);
    WriteWholeFile(Path("wrapped.pkg"), Wrapped(ReadWholeFile(Path("out.rel"))));
    ASSERT_TRUE(::SetFileAttributesA(Path("wrapped.pkg").c_str(), FILE_ATTRIBUTE_READONLY));
    // The probe lives only for the if statement, so it is closed before the unpack. The test means
    // something only where a write open of a read-only file fails.
    if (HeldFile probe(Path("wrapped.pkg"), GENERIC_WRITE, 0); probe.valid())
        GTEST_SKIP() << "this system opens read-only files for writing (Wine run as root)";
    EXPECT_EQ(DoZipOrUnZip(kUnpack, kPackage, "dst", "wrapped.pkg"), 0);
    EXPECT_EQ(ReadWholeFile(Path("dst/sub/c.txt")), "charlie");
    EXPECT_FALSE(PathExists(Path("TempPackage.rel")));
}

// Relative folder and archive paths are joined to the current directory, which the fixture set to
// the work folder, and "." and ".." parts are collapsed.
TEST_F(Win32Behaviour, RelativePathsAreAppendedToTheCurrentDirectory) {
    MakeSource();
    const struct {
        const char* folder;
        const char* archive;
        const char* created; // where the archive lands, relative to the current directory
    } cases[] = {
        {"src", "plain.rel", "plain.rel"},
        {"src", "sub\\nested.rel", "sub/nested.rel"},
        {"src\\", "sub\\..\\.\\climbed.rel", "climbed.rel"},
    };
    // sub must exist before the loop because the second row writes its archive into it; the third
    // row climbs back out of sub and lands at the top.
    MakeFolders(Path("sub"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        EXPECT_EQ(DoZipOrUnZip(kPack, kRelease, c.folder, c.archive), 0);
        EXPECT_TRUE(PathExists(Path(c.created)));
    }
    // A path with a colon is taken as it is.
    const std::string absolute = Path("absolute.rel");
    EXPECT_EQ(DoZipOrUnZip(kPack, kRelease, "src", absolute.c_str()), 0);
    // The absolute archive unpacks into the relative dst, so absolute and relative arguments can
    // be mixed in one call.
    EXPECT_EQ(DoZipOrUnZip(kUnpack, kRelease, "dst", absolute.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(Path("dst/a.txt")), "alpha");
}

// Each row feeds DoZipOrUnZip one Windows path form and checks its return code and what appears on
// disk.
TEST_F(Win32Behaviour, PathsMeanWhatWindowsMeansByThem) {
    MakeSource();
    // Dropping the two-character drive, such as "C:", leaves a path that starts with a backslash,
    // which Windows roots on the current drive, the work folder's drive.
    const std::string noDrive = folder.path().substr(2); // "\\...", the current drive's root
    // A real server\share\src inside the work folder. The UNC row must not resolve to it as if it
    // were a relative path.
    MakeFolders(Path("server/share/src"));
    // 100 'd' characters, a separator, 60 'e' characters and the separator before the dots make
    // 162 characters, which is where the 162 below comes from.
    MakeFolders(Path(std::string(100, 'd') + "/" + std::string(60, 'e')));
    std::string climbing;
    // Adds ".\" pairs until the work folder, the 162 characters and the dots reach MAX_PATH + 40 =
    // 300, so the joined text fits only once the dots are collapsed and "..\..\climbed" climbs
    // back to the work folder plus \climbed.
    while (folder.path().size() + 162 + climbing.size() < MAX_PATH + 40)
        climbing += ".\\";
    const struct {
        const char* what;
        int operation;
        std::string folder, archive;
        int code;
        const char* created; // relative to the work folder
    } cases[] = {
        {"a leading backslash: the current drive's root", kPack, noDrive + "\\src",
         noDrive + "\\rooted.rel", 0, "rooted.rel"},
        {"a UNC path, not a folder below the current one", kPack, "\\\\server\\share\\src",
         "unc.rel", 7, nullptr},
        {"a trailing backslash", kPack, "src\\", "trailing.rel", 0, "trailing.rel"},
        {"a trailing slash", kPack, folder.path() + "/src/", "slash.rel", 0, "slash.rel"},
        {"a destination with a trailing backslash", kUnpack, "dst\\", "trailing.rel", 0,
         "dst/sub/c.txt"},
        {"dots collapsed before the path must fit", kUnpack,
         std::string(100, 'd') + "\\" + std::string(60, 'e') + "\\" + climbing + "..\\..\\climbed",
         "trailing.rel", 0, "climbed/a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The UNC row expects 7 and names no created path. The rows that unpack trailing.rel rely
        // on the earlier row that packed it.
        EXPECT_EQ(DoZipOrUnZip(c.operation, kRelease, c.folder.c_str(), c.archive.c_str()), c.code);
        if (c.created) {
            EXPECT_TRUE(PathExists(Path(c.created)));
        }
    }
    // Checked after the loop: the UNC row must not leave unc.rel in the work folder, even though
    // that name is relative.
    EXPECT_FALSE(PathExists(Path("unc.rel")));
}

// With the current directory at a drive root such as C:\, which keeps its trailing backslash,
// relative paths must still join to the right place.
TEST_F(Win32Behaviour, ADriveRootCurrentDirectoryResolvesRelativePaths) {
    MakeSource();
    const std::string root = folder.path().substr(0, 3); // such as C:\ .
    // The rest of the path after the three-character root, with no leading backslash, so source,
    // archive and destination below are relative to that root.
    const std::string inside = folder.path().substr(3);  // the rest, without the root
    // atRoot is a local, so it is destroyed at the end of the test, before the fixture's here.
    ScopedCurrentDirectory atRoot(root);
    const std::string source = inside + "\\src";
    const std::string archive = inside + "\\at-root.rel";
    EXPECT_EQ(DoZipOrUnZip(kPack, kRelease, source.c_str(), archive.c_str()), 0);
    // Checked through the full path: the relative archive reached the work folder from the root.
    EXPECT_TRUE(PathExists(Path("at-root.rel")));
    const std::string destination = inside + "\\dst";
    EXPECT_EQ(DoZipOrUnZip(kUnpack, kRelease, destination.c_str(), archive.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(Path("dst/sub/c.txt")), "charlie");
}

// Each entry's external attributes hold Unix mode bits in the upper 16 bits and the Windows
// attributes in the low byte. The execute bit comes from the file's header, never from its name.
TEST_F(Win32Behaviour, ExternalAttributesFollowTheWindowsAttributesAndProgramHeaders) {
    // A minimal program image: "MZ" at offset 0, the byte at offset 60 holding 0x80 as the low
    // byte of the pointer to the newer header, and "PE\0\0" at offset 0x80.
    std::string program(512, '\0');
    program.replace(0, 2, "MZ");
    program[60] = char(0x80);
    program.replace(0x80, 4, std::string("PE\0\0", 4));
    WriteWholeFile(Path("src/a-plain.txt"), "x");
    WriteWholeFile(Path("src/b-hidden.txt"), "x");
    WriteWholeFile(Path("src/c-locked.txt"), "x");
    WriteWholeFile(Path("src/d-tool.exe"), program);
    // This file is named .exe but lacks the header, so it must get no execute bit.
    WriteWholeFile(Path("src/e-named.exe"), "not a program, whatever its name");
    ASSERT_TRUE(::SetFileAttributesA(Path("src/a-plain.txt").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(::SetFileAttributesA(Path("src/b-hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN |
                                                                           FILE_ATTRIBUTE_SYSTEM |
                                                                           FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(::SetFileAttributesA(Path("src/c-locked.txt").c_str(),
                                     FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(::SetFileAttributesA(Path("src/d-tool.exe").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(::SetFileAttributesA(Path("src/e-named.exe").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out.rel"), 0);

    // Unix mode bits shifted up 16: regular file, owner read, owner write and owner execute. The
    // low values 0x01, 0x02, 0x04 and 0x20 are the Windows read-only, hidden, system and archive
    // attributes; the read-only file alone lacks kWrite.
    constexpr uint32_t kFile = 0x80000000, kRead = 0x01000000, kWrite = 0x00800000,
                       kExecute = 0x00400000;
    const struct {
        const char* name;
        uint32_t attributes;
    } expected[] = {
        {"a-plain.txt", kFile | kRead | kWrite | 0x20},
        {"b-hidden.txt", kFile | kRead | kWrite | 0x02 | 0x04 | 0x20},
        {"c-locked.txt", kFile | kRead | 0x01 | 0x20},
        {"d-tool.exe", kFile | kRead | kWrite | kExecute | 0x20},
        {"e-named.exe", kFile | kRead | kWrite | 0x20},
    };
    // Each decoded entry is matched by name against the table, in any order, and its central
    // directory attributes are compared.
    const DecodedArchive archive = DecodeArchive(ReadWholeFile(Path("out.rel")));
    // Equal counts, plus a table match for each entry, show that no file was dropped or added.
    ASSERT_EQ(archive.entries.size(), std::size(expected));
    for (const auto& entry : archive.entries) {
        const auto* match =
            std::find_if(std::begin(expected), std::end(expected),
                         [&](const auto& e) { return entry.centralName == e.name; });
        // ASSERT ends the test on an unknown name, so match is never dereferenced at the end of
        // the table.
        ASSERT_NE(match, std::end(expected)) << entry.centralName;
        EXPECT_EQ(entry.central.externalAttributes, match->attributes) << entry.centralName;
    }
    ::SetFileAttributesA(Path("src/c-locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The DOS date 0x2821 decodes as year 0x2821 >> 9 = 20, giving 1980 + 20 = 2000, month (0x2821 >>
// 5) & 15 = 1 and day 0x2821 & 31 = 1. The time 9 << 11 puts 9 in the hour bits, with minutes and
// seconds zero.
TEST(Win32Time, DosDateTimeIsReadAsLocalStandardTimeWithTheSystemBias) {
    if (!SuiteTimeZoneSet())
        GTEST_SKIP() << "run with TZ=" << kSuiteTimeZone;
    // 2000-01-01 09:00:00 in Tokyo is 2000-01-01 00:00:00 UTC.
    FileTimeParts time{};
    // A successful conversion returns 1 and fills time, which is compared as a single 64-bit
    // value.
    EXPECT_EQ(ConvertDosDateTimeToFileTime(0x2821, 9 << 11, &time), 1);
    EXPECT_EQ(FileTimeValue(time), FileTimeOfUtc(2000, 1, 1, 0, 0, 0));
}

// The times are set on the source, packed, unpacked and then read back from the extracted copy.
TEST_F(Win32Behaviour, ExtractedFilesGetTheirFileTimesBack) {
    if (!SuiteTimeZoneSet())
        GTEST_SKIP() << "run with TZ=" << kSuiteTimeZone << ", a zone without daylight saving";
    WriteWholeFile(Path("src/timed.txt"), "tick");
    const uint64_t creation = FileTimeOfUtc(2018, 5, 6, 7, 8, 9);
    const uint64_t access = FileTimeOfUtc(2020, 1, 2, 3, 4, 5);
    // The write time has an even number of seconds, which a DOS time with its two-second steps can
    // hold.
    const uint64_t write = FileTimeOfUtc(2019, 4, 2, 6, 22, 34);
    {
        HeldFile file(Path("src/timed.txt"), GENERIC_WRITE, 0);
        ASSERT_TRUE(file.valid());
        const FILETIME c = FileTimeOfValue(creation), a = FileTimeOfValue(access),
                       w = FileTimeOfValue(write);
        // The times are set through a handle opened for writing; the holder ends with the block,
        // before the pack opens the file.
        ASSERT_TRUE(::SetFileTime(file.handle(), &c, &a, &w));
    }
    ASSERT_EQ(DoZipOrUnZip(kPack, kRelease, "src", "out.rel"), 0);
    ASSERT_EQ(DoZipOrUnZip(kUnpack, kRelease, "dst", "out.rel"), 0);

    HeldFile file(Path("dst/timed.txt"), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(file.valid());
    FILETIME c, a, w;
    ASSERT_TRUE(::GetFileTime(file.handle(), &c, &a, &w));
    EXPECT_EQ(ValueOf(w), write);
    EXPECT_EQ(ValueOf(a), access);
    // The write and access times are checked before the skip, so they are tested on every system.
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine keeps no creation time of its own: it reads back the write time";
    EXPECT_EQ(ValueOf(c), creation);
}

} // namespace
} // namespace parcelkit::test

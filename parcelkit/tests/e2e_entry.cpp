// DoZipOrUnZip end to end: result codes, path resolution, round trips of every package kind,
// and wrapped packages.
#include "parcelkit.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace parcelkit {
namespace {

using test::ReadWholeFile;
using test::Tree;
using test::WriteWholeFile;

constexpr int kPack = PARCELKIT_PACK;
constexpr int kUnpack = PARCELKIT_UNPACK;
constexpr char kScratch[] = "TempPackage.rel";

// Every call runs with a fresh temporary folder as the current directory.
class EntryTest : public ::testing::Test {
  protected:
    EntryTest() : current_(work_.path()) {}

    std::string Path(const std::string& relative) const { return work_.Path(relative); }

    // A small tree under `folder`, packed into `archive` with the given kind.
    void PackSmallTree(const std::string& folder, const std::string& archive, int kind) {
        WriteWholeFile(Path(folder + "/f.txt"), "small tree");
        WriteWholeFile(Path(folder + "/sub/g.txt"), "g");
        ASSERT_EQ(DoZipOrUnZip(kPack, kind, folder.c_str(), archive.c_str()), 0);
    }

    test::TempFolder work_;
    test::ScopedCurrentFolder current_;
};

TEST_F(EntryTest, AnswersTheFirstProblemWithItsResultCode) {
    PackSmallTree("src", "existing.rel", PARCELKIT_KIND_RELEASE);
    struct Case {
        int operation;
        int kind;
        const char* folder;
        const char* archive;
        int expected;
    };
    const std::vector<Case> cases = {
        {0, 9, "src", "a.rel", 3},
        {3, 1, "src", "a.rel", 3},
        {-1, 1, "src", "a.rel", 3},
        {1, 0, "src", "a.rel", 4},
        {2, 4, "out", "existing.rel", 4},
        {1, 1, "missing", "a.rel.bak", 5},
        {1, 1, "src", "a", 5},
        {1, 1, "src", "dir.rel/a", 5},
        {2, 1, "out", "existing.zip", 5},
        {2, 1, "out", "missing.rel", 6},
        {2, 3, "out", "missing.rel", 6},
        {1, 1, "missing", "a.rel", 7},
        {1, 1, "src/", "a.rel", 7},
        {1, 1, "missing", "a.pat", 7},
        {1, 1, "src", "a.pat", 8},
        {1, 2, "src", "a.rel", 8},
        {2, 3, "out", "existing.rel", 8},
        {2, 2, "out", "existing.rel", 8},
        {0, 1, nullptr, nullptr, 3},
        {1, 1, nullptr, "a.rel", 1}, // a missing string is a failed request, not a crash
        {2, 1, "out", nullptr, 1},
        {1, 1, "src", "new.REL", 0},
        {2, 1, "unpacked", "new.REL", 0},
#ifdef _WIN32
        {2, 1, "not\\yet\\there", "existing.rel", 0}, // folders are split at backslashes
#else
        {2, 1, "not/yet/there", "existing.rel", 0},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.operation << " " << c.kind << " " << c.folder << " " << c.archive);
        EXPECT_EQ(DoZipOrUnZip(c.operation, c.kind, c.folder, c.archive), c.expected);
    }
    // Rejected requests touched nothing.
    for (const char* name : {"a.rel", "a.pat", "a", "out/f.txt", "missing"})
        EXPECT_FALSE(test::PathExists(Path(name))) << name;
    EXPECT_EQ(ReadWholeFile(Path("not/yet/there/sub/g.txt")), "g");
}

TEST_F(EntryTest, ResolvesRelativePathsAgainstTheCurrentDirectory) {
    PackSmallTree("src", "rel.rel", PARCELKIT_KIND_RELEASE);
    EXPECT_TRUE(test::PathExists(Path("rel.rel")));
    // Absolute paths are taken as they stand.
    const std::string absolute = Path("abs.rel");
    ASSERT_EQ(DoZipOrUnZip(kPack, 1, Path("src").c_str(), absolute.c_str()), 0);
    ASSERT_EQ(DoZipOrUnZip(kUnpack, 1, "out", absolute.c_str()), 0);
    ASSERT_EQ(DoZipOrUnZip(kUnpack, 1, "out2", "rel.rel"), 0);
    const Tree source = test::SnapshotTree(Path("src"));
    EXPECT_EQ(test::SnapshotTree(Path("out")), source);
    EXPECT_EQ(test::SnapshotTree(Path("out2")), source);
}

TEST_F(EntryTest, APathThatDoesNotFitFailsWithNothingTouched) {
    PackSmallTree("src", "a.rel", PARCELKIT_KIND_RELEASE);
    WriteWholeFile(Path("out/keep.txt"), "keep");
    const Tree before = test::SnapshotTree(work_.path());
    // The longest relative path that fits after the current directory and its separator.
    const size_t room = 259 - (work_.path().size() + 1);
    const std::string tooLong = std::string(room - 3, 'n') + ".rel";
    const std::string fits = std::string(room - 4, 'n') + ".rel";
    EXPECT_EQ(DoZipOrUnZip(kPack, 1, "src", tooLong.c_str()), 1);
    EXPECT_EQ(DoZipOrUnZip(kUnpack, 1, std::string(room + 1, 'o').c_str(), "a.rel"), 1);
    EXPECT_EQ(DoZipOrUnZip(kUnpack, 1, "out", ("/" + std::string(300, 'x') + ".rel").c_str()), 1);
    EXPECT_EQ(test::SnapshotTree(work_.path()), before);
    EXPECT_EQ(DoZipOrUnZip(kPack, 1, "src", fits.c_str()), 0);
    EXPECT_TRUE(test::PathExists(Path(fits)));
}

TEST_F(EntryTest, PackingReplacesAnOldArchive) {
    WriteWholeFile(Path("a.rel"), std::string(100000, 'j'));
    PackSmallTree("src", "a.rel", PARCELKIT_KIND_RELEASE);
    ASSERT_EQ(DoZipOrUnZip(kUnpack, 1, "out", "a.rel"), 0);
    EXPECT_EQ(test::SnapshotTree(Path("out")), test::SnapshotTree(Path("src")));
}

TEST_F(EntryTest, RoundTripsOfEveryKindBringBackContentsTimesAndReadOnlyState) {
    test::ScopedTimeZone zone("JST-9");
    const uint64_t written = test::FileTimeOfUtc(2019, 4, 2, 6, 22, 34);
    test::WriteSampleTree(Path("src"), false, written);
    const Tree source = test::SnapshotTree(Path("src"));
    ASSERT_TRUE(source.at("ro.txt").readOnly);
    const struct {
        int kind;
        const char* archive;
        const char* code;
    } kinds[] = {{1, "x.rel", "QXRL"}, {2, "x.pkg", "QXBK"}, {3, "x.pat", "QXPT"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.archive);
        ASSERT_EQ(DoZipOrUnZip(kPack, k.kind, "src", k.archive), 0);
        EXPECT_EQ(ReadWholeFile(Path(k.archive)).substr(0, 4), k.code);
        WriteWholeFile(Path("out/stale.txt"), "stale");
        ASSERT_EQ(DoZipOrUnZip(kUnpack, k.kind, "out", k.archive), 0);
        EXPECT_EQ(test::SnapshotTree(Path("out")), source);
        for (const auto& [name, item] : source) {
            if (!item.folder) {
                EXPECT_EQ(test::WriteTimeOf(Path("out/" + name)), written) << name;
            }
        }
        EXPECT_FALSE(test::PathExists(Path(kScratch)));
    }
}

// ---- Wrapped packages --------------------------------------------------------------------

std::string Header(const std::string& tag) {
    std::string header = tag;
    header.resize(512, '\0');
    if (tag.size() > 7)
        header.replace(7, 5, "notes");
    return header;
}

TEST_F(EntryTest, UnwrapsPackagesBehindTheirHeader) {
    PackSmallTree("src", "r.rel", PARCELKIT_KIND_RELEASE);
    ASSERT_EQ(DoZipOrUnZip(kPack, 3, "src", "p.pat"), 0);
    ASSERT_EQ(DoZipOrUnZip(kPack, 2, "src", "k.pkg"), 0);
    const std::string release = ReadWholeFile(Path("r.rel"));
    const std::string pattern = ReadWholeFile(Path("p.pat"));
    const std::string package = ReadWholeFile(Path("k.pkg"));
    const std::string tag("ZELKOR\0rest", 11);
    struct Case {
        const char* what;
        std::string bytes;
        int expected;
    };
    const std::vector<Case> cases = {
        {"release signatures behind the tag", Header(tag) + release, 0},
        {"pattern signatures behind the tag", Header(tag) + pattern, 0},
        {"package signatures behind the tag", Header(tag) + package, 1},
        {"the tag in lower case", Header(std::string("zelkor\0", 7)) + release, 0},
        {"the tag in mixed case", Header(std::string("ZeLkOr\0", 7)) + release, 0},
        {"a letter after the tag: unpacked as it is", Header("ZELKORX") + release, 1},
        {"a letter after the tag, pattern signatures after 512 bytes", Header("ZELKORX") + pattern,
         0},
        {"five letters of the tag", Header(std::string("ZELKO\0", 6)) + release, 1},
        {"no wrapper, package signatures", package, 0},
        {"no wrapper, pattern signatures", pattern, 0},
        {"no wrapper, release signatures", release, 1},
        {"the header alone", Header(tag), 1},
        {"the tag alone: an empty archive", "ZELKOR", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(Path(kScratch), "a scratch file left by an earlier call");
        WriteWholeFile(Path("w.pkg"), c.bytes);
        EXPECT_EQ(DoZipOrUnZip(kUnpack, 2, "out", "w.pkg"), c.expected);
        EXPECT_FALSE(test::PathExists(Path(kScratch)));
        EXPECT_EQ(test::PathExists(Path("out/sub/g.txt")), c.expected == 0);
        fs::remove_all(Path("out"));
        // The package itself is never changed.
        EXPECT_EQ(ReadWholeFile(Path("w.pkg")), c.bytes);
    }
}

TEST_F(EntryTest, OtherKindsAreNeverUnwrapped) {
    PackSmallTree("src", "r.rel", PARCELKIT_KIND_RELEASE);
    const std::string wrapped = Header(std::string("ZELKOR\0", 7)) + ReadWholeFile(Path("r.rel"));
    WriteWholeFile(Path("w.rel"), wrapped);
    // The reader finds the release archive behind the 512 bytes by itself.
    EXPECT_EQ(DoZipOrUnZip(kUnpack, 1, "out", "w.rel"), 0);
    EXPECT_EQ(ReadWholeFile(Path("out/f.txt")), "small tree");
    EXPECT_FALSE(test::PathExists(Path(kScratch)));
}

TEST_F(EntryTest, CopiesPayloadsInPiecesOfAnySize) {
    // A stored entry sized so that the archive is 102401 bytes: one full piece and one byte.
    // Stored entry: 30 + name + 17 + data; central: 46 + name + 9; end record: 22.
    const std::string name = "a.zip";
    const size_t dataSize = 102401 - (30 + name.size() + 17 + 46 + name.size() + 9 + 22);
    std::string data(dataSize, 'd');
    data.back() = 'e';
    WriteWholeFile(Path("src/" + name), data);
    ASSERT_EQ(DoZipOrUnZip(kPack, 1, "src", "r.rel"), 0);
    const std::string release = ReadWholeFile(Path("r.rel"));
    ASSERT_EQ(release.size(), 102401u);
    WriteWholeFile(Path("w.pkg"), Header(std::string("ZELKOR\0", 7)) + release);
    ASSERT_EQ(DoZipOrUnZip(kUnpack, 2, "out", "w.pkg"), 0);
    EXPECT_TRUE(ReadWholeFile(Path("out/" + name)) == data);
    EXPECT_FALSE(test::PathExists(Path(kScratch)));
}

TEST_F(EntryTest, APackageThatCannotBeOpenedForWritingIsUnpackedAsItIs) {
    PackSmallTree("src", "r.rel", PARCELKIT_KIND_RELEASE);
    WriteWholeFile(Path("w.pkg"),
                   Header(std::string("ZELKOR\0", 7)) + ReadWholeFile(Path("r.rel")));
    test::SetReadOnly(Path("w.pkg"), true);
    if (FILE* probe = std::fopen(Path("w.pkg").c_str(), "r+b")) {
        std::fclose(probe);
        GTEST_SKIP() << "this process may write to read-only files (it runs as root)";
    }
    // Not unwrapped: release signatures behind 512 bytes are not read as a package.
    EXPECT_EQ(DoZipOrUnZip(kUnpack, 2, "out", "w.pkg"), 1);
    EXPECT_FALSE(test::PathExists(Path(kScratch)));
}

} // namespace
} // namespace parcelkit

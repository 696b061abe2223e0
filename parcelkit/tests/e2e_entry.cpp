// DoZipOrUnZip end to end: result codes, path resolution, round trips of every package kind,
// and wrapped packages.
#include "api/run_request.h"
#include "core/operation.h"
#include "ops/open_as_unpacked.h"
#include "os/os.h"
#include "parcelkit.h"
#include "read/reader.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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
        {1, 1, "existing.rel", "a.rel", 7}, // a file is no folder to pack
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
        {1, 1, "src/", "slash.rel", 0}, // a trailing separator is the folder's own
        {1, 1, "./src/./", "dots.rel", 0},
#ifdef _WIN32
        {1, 1, "src\\", "backslash.rel", 0},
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

// A relative path of `length` bytes, all of the letter `c` but for `tail` at its end: a name of
// up to 150 letters below folders of at most 200 bytes each, since the system's paths may be
// longer than one of its names.
std::string RelativePath(size_t length, char c, const std::string& tail) {
    const std::string last = std::string(std::min<size_t>(150, length / 2), c) + tail;
    const size_t folders = length - last.size(); // each folder with its separator
    const size_t count = (folders + 199) / 200;
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        const size_t size = i + 1 < count ? folders / count : folders - path.size();
        path += std::string(size - 1, c) + "/";
    }
    return path + last;
}

TEST_F(EntryTest, APathThatDoesNotFitFailsWithNothingTouched) {
    PackSmallTree("src", "a.rel", PARCELKIT_KIND_RELEASE);
    WriteWholeFile(Path("out/keep.txt"), "keep");
    // The longest relative path that fits after the current directory and its separator.
    const size_t room = os::kMaxHostPath - 1 - (work_.path().size() + 1);
    const std::string tooLong = RelativePath(room + 1, 'n', ".rel");
    const std::string fits = RelativePath(room, 'n', ".rel");
    test::MakeFolders(Path(fits.substr(0, fits.rfind('/') + 1)));
    const Tree before = test::SnapshotTree(work_.path());
    EXPECT_EQ(DoZipOrUnZip(kPack, 1, "src", tooLong.c_str()), 1);
    EXPECT_EQ(DoZipOrUnZip(kUnpack, 1, RelativePath(room + 1, 'o', "").c_str(), "a.rel"), 1);
    const std::string absolute = "/" + RelativePath(os::kMaxHostPath, 'x', ".rel");
    EXPECT_EQ(DoZipOrUnZip(kUnpack, 1, "out", absolute.c_str()), 1);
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

// Keeps a file from being opened for writing while it lives: the file is read-only, and where
// that does not stop this process (a superuser, also under Wine) it is made immutable on
// POSIX, or held open on Windows by a reader that lets others read only.
class WriteProtected {
  public:
    explicit WriteProtected(std::string path) : path_(std::move(path)) {
        test::SetReadOnly(path_, true);
#ifdef _WIN32
        holder_ = os::OpenOwnedFile(path_.c_str(), os::kRead, os::kShareRead, os::kOpenExisting,
                                    os::kAttrNormal);
#else
        if (Writable() && test::HaveProgram("chattr"))
            immutable_ = test::RunCommand("chattr +i '" + path_ + "'") == 0;
#endif
    }
    ~WriteProtected() {
        holder_.reset();
        if (immutable_)
            test::RunCommand("chattr -i '" + path_ + "'");
        test::SetReadOnly(path_, false);
    }
    WriteProtected(const WriteProtected&) = delete;
    WriteProtected& operator=(const WriteProtected&) = delete;

    // True when the file cannot be opened for writing.
    bool holds() const {
        return !Writable();
    }

  private:
    bool Writable() const {
        FILE* file = std::fopen(path_.c_str(), "r+b");
        if (file)
            std::fclose(file);
        return file != nullptr;
    }

    std::string path_;
    os::FileHandle holder_;
    bool immutable_ = false;
};

// The names in the folder that begin like the scratch file's, sorted.
std::vector<std::string> ScratchFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(test::FsPath(folder))) {
        const std::string name = test::NarrowPath(item.path().filename());
        if (name.rfind("TempPackage", 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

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
    // A file of the scratch file's name that the library did not create is never touched:
    // the unwrap makes a scratch file of another name beside it.
    const std::string taken = "a file that happens to carry the scratch file's name";
    WriteWholeFile(Path(kScratch), taken);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWholeFile(Path("w.pkg"), c.bytes);
        EXPECT_EQ(DoZipOrUnZip(kUnpack, 2, "out", "w.pkg"), c.expected);
        EXPECT_EQ(ReadWholeFile(Path(kScratch)), taken);
        EXPECT_EQ(ScratchFiles(work_.path()), std::vector<std::string>{kScratch});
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

TEST_F(EntryTest, APackageThatCannotBeOpenedForWritingIsUnwrapped) {
    PackSmallTree("src", "r.rel", PARCELKIT_KIND_RELEASE);
    WriteWholeFile(Path("w.pkg"),
                   Header(std::string("ZELKOR\0", 7)) + ReadWholeFile(Path("r.rel")));
    const WriteProtected protection(Path("w.pkg"));
    if (!protection.holds())
        GTEST_SKIP() << "no way here to keep this process from writing to a file";
    // The package is only read: its archive is unpacked from the scratch copy.
    EXPECT_EQ(DoZipOrUnZip(kUnpack, 2, "out", "w.pkg"), 0);
    EXPECT_EQ(ReadWholeFile(Path("out/f.txt")), "small tree");
    EXPECT_TRUE(ScratchFiles(work_.path()).empty());
}

// What is already at a scratch name stays as it was, and the unwrap goes on under another
// name: nothing is written through a link, nothing of another's is deleted.
TEST_F(EntryTest, ScratchFilesAreCreatedExclusivelyBesideWhatIsThere) {
    PackSmallTree("src", "r.rel", PARCELKIT_KIND_RELEASE);
    WriteWholeFile(Path("w.pkg"),
                   Header(std::string("ZELKOR\0", 7)) + ReadWholeFile(Path("r.rel")));
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    std::vector<Case> cases = {
        {"a folder at the name", [&] { test::MakeFolders(Path(kScratch)); }},
        {"the first numbered name taken as well",
         [&] {
             WriteWholeFile(Path(kScratch), "mine");
             WriteWholeFile(Path("TempPackage-1.rel"), "mine too");
         }},
    };
#ifndef _WIN32
    cases.push_back({"a link to a file that does not exist yet",
                     [&] { fs::create_symlink(Path("victim"), Path(kScratch)); }});
#endif
    // What is at each scratch name: a folder, a link and its target, or a file's contents.
    const auto describe = [&] {
        std::vector<std::string> items;
        for (const std::string& name : ScratchFiles(work_.path())) {
            const fs::path path = test::FsPath(Path(name));
            items.push_back(name + ": " +
                            (fs::is_symlink(path)     ? "link to " + fs::read_symlink(path).string()
                             : fs::is_directory(path) ? std::string("folder")
                                                      : ReadWholeFile(Path(name))));
        }
        return items;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const std::vector<std::string> before = describe();
        EXPECT_EQ(DoZipOrUnZip(kUnpack, 2, "out", "w.pkg"), 0);
        EXPECT_EQ(ReadWholeFile(Path("out/sub/g.txt")), "g");
        EXPECT_EQ(describe(), before);
        EXPECT_FALSE(test::PathExists(Path("victim")));
        for (const std::string& name : ScratchFiles(work_.path()))
            fs::remove_all(test::FsPath(Path(name)));
    }
}

#ifndef _WIN32
// Notes whether a scratch file exists in a folder while the unpack extracts its entries.
class ScratchWatcher : public ProgressObserver {
  public:
    explicit ScratchWatcher(std::string folder) : folder_(std::move(folder)) {}
    void EntryStarted(const char*) override { seen_ = seen_ || !ScratchFiles(folder_).empty(); }
    void DataProcessed(uint32_t) override {}
    bool seen() const { return seen_; }

  private:
    std::string folder_;
    bool seen_ = false;
};

TEST_F(EntryTest, AnUnwritableCurrentFolderSendsTheScratchFileToTheTemporaryFolder) {
    PackSmallTree("src", "r.rel", PARCELKIT_KIND_RELEASE);
    WriteWholeFile(Path("w.pkg"),
                   Header(std::string("ZELKOR\0", 7)) + ReadWholeFile(Path("r.rel")));
    test::TempFolder temporary;
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    Operation operation;
    ScratchWatcher watcher(temporary.path());
    operation.observer = &watcher;
    int32_t result;
    {
        // No one creates files in /proc, not even the superuser.
        test::ScopedCurrentFolder proc("/proc");
        result = RunRequest(operation, kUnpack, 2, Path("out").c_str(), Path("w.pkg").c_str());
    }
    previous ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(watcher.seen());
    EXPECT_EQ(ReadWholeFile(Path("out/f.txt")), "small tree");
    EXPECT_TRUE(ScratchFiles(temporary.path()).empty());
}
#endif

TEST_F(EntryTest, ListingAPackageThatCannotBeWrittenNeedsNoWriteAccess) {
    PackSmallTree("src", "r.rel", PARCELKIT_KIND_RELEASE);
    WriteWholeFile(Path("w.pkg"),
                   Header(std::string("ZELKOR\0", 7)) + ReadWholeFile(Path("r.rel")));
    const WriteProtected protection(Path("w.pkg"));
    if (!protection.holds())
        GTEST_SKIP() << "no way here to keep this process from writing to a file";
    Operation operation;
    ArchiveReader* archive = OpenArchiveAsUnpacked(operation, Path("w.pkg").c_str());
    ASSERT_NE(archive, nullptr);
    EntryInfo count;
    EXPECT_EQ(GetEntry(archive, -1, &count), kArchiveOk);
    EXPECT_EQ(count.index, 3);
    EXPECT_EQ(CloseReader(archive), kArchiveOk);
}

} // namespace
} // namespace parcelkit

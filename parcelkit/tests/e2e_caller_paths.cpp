// Paths a caller gets wrong: an empty path is refused by every operation, never taken for the
// current directory; an archive inside the destination is found through links and "..", and
// an archive that only looks inside it by its text is not.
#include "parcelkit.h"
#include "parcelkit_api.h"
#include "support/api_handles.h"
#include "support/archive_fixture.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace parcelkit {
namespace {

using test::Tree;

constexpr int kPack = PARCELKIT_PACK;
constexpr int kUnpack = PARCELKIT_UNPACK;
constexpr int kRelease = PARCELKIT_KIND_RELEASE;

// The work folder: a.rel beside the current folder "here", which holds keep.txt and the
// destination d with d/old.txt and the archive d/new.rel.
class CallerPathTest : public ::testing::Test {
  public:
    // Resolves against the work folder, not the current one. The calls in the rows pass relative
    // paths such as "d", and those resolve against "here" once it is made current.
    std::string Path(const std::string& relative) const { return work_.Path(relative); }

    // A link at `relative`; false where links cannot be made (Windows without the privilege).
    bool Link(const std::string& target, const std::string& relative, bool folder) {
        // The error_code overloads report a failure instead of throwing. That failure is what
        // turns into false.
        std::error_code error;
        if (folder)
            fs::create_directory_symlink(test::FsPath(Path(target)), test::FsPath(Path(relative)),
                                         error);
        else
            fs::create_symlink(test::FsPath(Path(target)), test::FsPath(Path(relative)), error);
        return !error;
    }

  protected:
    // a.rel lies above "here", so "../a.rel" reaches it. here/sub exists so that
    // "sub/../d/new.rel" resolves through a real folder.
    CallerPathTest() {
        test::WriteWholeFile(Path("a.rel"), test::BuildArchive({{"from-a.txt", "a"}}));
        test::WriteWholeFile(Path("here/keep.txt"), "keep");
        test::WriteWholeFile(Path("here/d/old.txt"), "old");
        test::WriteWholeFile(Path("here/d/new.rel"), test::BuildArchive({{"from-new.txt", "n"}}));
        test::MakeFolders(Path("here/sub"));
    }

    test::TempFolder work_;
};

struct PathRow {
    const char* what;
    // Makes what the row needs beyond the common fixture; false when it cannot be made here.
    std::function<bool(CallerPathTest&)> make;
    std::function<int(CallerPathTest&)> call;
    // The raw code from DoZipOrUnZip or from the C API. For each mistake the two entry points must
    // give the same code, as the paired rows show.
    int expected;
    // The current folder afterwards; none: the whole work folder exactly as it was.
    std::optional<std::map<std::string, std::string>> here;
};

// DoZipOrUnZip takes the folder before the archive, while parcelkit_unpack takes the archive
// first.
int Unpack(const char* folder, const char* archive) {
    return DoZipOrUnZip(kUnpack, kRelease, folder, archive);
}

TEST_F(CallerPathTest, WrongPathsAreRefusedAndTouchNothing) {
    const auto none = [](CallerPathTest&) { return true; };
    const PathRow rows[] = {
        {"an empty folder to unpack into", none,
         [](CallerPathTest& t) { return Unpack("", t.Path("a.rel").c_str()); }, 1, std::nullopt},
        {"an empty folder to unpack into, through the API", none,
         [](CallerPathTest& t) {
             // No failure object is given; the returned code alone is checked.
             return parcelkit_unpack(t.Path("a.rel").c_str(), "", nullptr, nullptr);
         },
         1, std::nullopt},
        {"an empty folder to pack", none,
         [](CallerPathTest& t) {
             return DoZipOrUnZip(kPack, kRelease, "", t.Path("out.rel").c_str());
         },
         7, std::nullopt},
        {"an empty folder to pack, through the API", none,
         [](CallerPathTest& t) {
             return parcelkit_pack("", t.Path("out.rel").c_str(), nullptr, nullptr);
         },
         7, std::nullopt},
        {"an empty archive path to unpack", none, [](CallerPathTest&) { return Unpack("d", ""); },
         5, std::nullopt},
        {"an empty archive path to pack", none,
         [](CallerPathTest&) { return DoZipOrUnZip(kPack, kRelease, "d", ""); }, 5, std::nullopt},
        {"an archive inside the destination, reached through a link",
         [](CallerPathTest& t) { return t.Link("here/d/new.rel", "here/l.rel", false); },
         [](CallerPathTest&) { return Unpack("d", "l.rel"); }, 1, std::nullopt},
        {"a destination reached through a link, the archive inside it",
         [](CallerPathTest& t) { return t.Link("here/d", "here/dl", true); },
         [](CallerPathTest&) { return Unpack("dl", "d/new.rel"); }, 1, std::nullopt},
        {"an archive inside the destination, reached through \"..\"", none,
         [](CallerPathTest&) {
             // The text does not begin with "d/", but it resolves into d. Refusing it takes
             // resolving the path, not comparing the text.
             return parcelkit_unpack("sub/../d/new.rel", "d", nullptr, nullptr);
         },
         1, std::nullopt},
        {"a new nested destination, and data found damaged only once extracted",
         [](CallerPathTest& t) {
             test::FixtureEntry damaged("b.txt", std::string(2000, 'b'), kMethodDeflated);
             // The middle byte of the deflated data is flipped, so the archive opens and the
             // damage shows only while inflating. The row expects the work folder unchanged, so
             // the folders n1/n2/n3 must not remain either.
             damaged.patchLocal = [](LocalHeader&, std::string& data) {
                 data[data.size() / 2] ^= 0x55;
             };
             test::WriteWholeFile(t.Path("here/damaged.rel"), test::BuildArchive({damaged}));
             return true;
         },
         [](CallerPathTest&) { return Unpack("n1/n2/n3", "damaged.rel"); }, 1, std::nullopt},
        {"an archive above the current folder, reached through \"..\"", none,
         [](CallerPathTest&) { return Unpack(".", "../a.rel"); }, 0,
         std::map<std::string, std::string>{{"from-a.txt", "a"}}},
    };
    // Rows run in order within one fixture, so files a make creates remain for the rows after it.
    for (const PathRow& row : rows) {
        SCOPED_TRACE(row.what);
        // A row whose make fails, such as a link that cannot be made, is skipped.
        if (!row.make(*this))
            continue;
        const test::ScopedCurrentFolder current(Path("here"));
        // The snapshot is taken after make and after switching folders, so a row's own setup does
        // not count as a change.
        const Tree before = test::SnapshotTree(work_.path());
        EXPECT_EQ(row.call(*this), row.expected);
        if (row.here) {
            EXPECT_EQ(test::ContentsOf(test::SnapshotTree(Path("here"))), *row.here);
            EXPECT_EQ(test::ReadWholeFile(Path("a.rel")),
                      test::BuildArchive({{"from-a.txt", "a"}}));
        } else {
            EXPECT_EQ(test::SnapshotTree(work_.path()), before);
        }
    }
}

TEST_F(CallerPathTest, AnEmptyFolderPathIsNamedAsTheMistake) {
    const test::Failure failure(parcelkit_failure_new());
    EXPECT_EQ(parcelkit_unpack(Path("a.rel").c_str(), "", nullptr, failure.get()),
              PARCELKIT_FAILED);
    EXPECT_EQ(parcelkit_failure_reason(failure.get()), PARCELKIT_REASON_BAD_ARGUMENT);
    // The exact text is checked, which names "." as the way to give the current folder.
    EXPECT_STREQ(parcelkit_failure_text(failure.get()),
                 "the folder path is empty; the current folder is named \".\"");
}

} // namespace
} // namespace parcelkit

// Archives that no code of ours wrote: Python's zipfile and Info-ZIP zip make them, a script
// gives their records the signatures of a package kind, and DoZipOrUnZip unpacks them.
#include "parcelkit.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace parcelkit {
namespace {

TEST(ForeignArchives, UnpackWithEveryKindsSignatures) {
    if (!test::HaveProgram("python3") || !test::HaveProgram("zip"))
        GTEST_SKIP() << "python3 and zip are installed by scripts/install-deps";
    test::TempFolder work;
    const std::string source = work.Path("src");
    test::WriteSampleTree(source, true);
    test::SetReadOnly(work.Path("src/ro.txt"), false);
    // The outside tools keep neither our times nor, in every case, the read-only state: the
    // names and contents must match.
    const auto expected = test::ContentsOf(test::SnapshotTree(source));

    struct Case {
        const char* tool;
        int kind;
        const char* file;
        const char* code;
        int leading;
    };
    const std::vector<Case> cases = {
        {"zipfile-stored", 1, "a.rel", "QXRL", 0},   {"zipfile-deflated", 3, "a.pat", "QXPT", 0},
        {"zipfile-deflated", 2, "a.pkg", "QXBK", 0}, {"infozip", 1, "a.rel", "QXRL", 0},
        {"infozip", 2, "a.pkg", "QXBK", 0},          {"infozip-pipe", 3, "a.pat", "QXPT", 0},
        {"infozip-pipe", 1, "a.rel", "QXRL", 512},   {"infozip-pipe", 1, "a.rel", "QXPT", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.tool << " " << c.code << " " << c.file << " +" << c.leading);
        const std::string archive = work.Path(c.file);
        ASSERT_EQ(test::RunCommand("python3 '" PARCELKIT_FOREIGN_ARCHIVE_SCRIPT "' " +
                                   std::string(c.tool) + " '" + source + "' '" + archive + "' " +
                                   c.code + " " + std::to_string(c.leading)),
                  0);
        const std::string out = work.Path("out");
        ASSERT_EQ(DoZipOrUnZip(PARCELKIT_UNPACK, c.kind, out.c_str(), archive.c_str()), 0);
        EXPECT_EQ(test::ContentsOf(test::SnapshotTree(out)), expected);
    }
}

} // namespace
} // namespace parcelkit

// The rules for stored names: what stays inside the destination, what Windows holds, which
// names land on one file, and which names a pack on POSIX cannot store as they are.
#include "format/entry_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parcelkit {
namespace {

// The second flag alone tells kPosix from kPosixIgnoringCase; in the clash cases it decides
// whether names that differ only in case meet.
constexpr NameRules kPosix{false, false};
constexpr NameRules kPosixIgnoringCase{false, true};
constexpr NameRules kWindows{true, true};

// A colon leaves the folder only as a one-letter drive prefix at the start: a:b and c:a leave,
// while ab:c, 1:x and a/C:b stay inside.
TEST(EntryNames, StayInsideTheFolderUnlessTheyClimbOrAreRooted) {
    const struct {
        const char* name;
        bool inside;
    } cases[] = {
        {"a.txt", true},   {"a/b/c.txt", true}, {"sub/", true},
        {"..a/b..", true}, {"a/.../b", true},   {"./a", true},
        {"", true},        {"ab:c", true},      {"report 10:30.txt", true},
        {"a/C:b", true},   {"1:x", true},       {"a:b", false},
        {"..", false},     {"../a", false},     {"a/..", false},
        {"a/../b", false}, {"a\\..\\b", false}, {"/a", false},
        {"\\a", false},    {"c:a", false},      {"Z:/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Under POSIX rules the only problem these names can have is leaving the folder, so the
        // two functions must agree.
        EXPECT_EQ(StaysInsideFolder(c.name), c.inside);
        EXPECT_EQ(CheckEntryName(c.name, kPosix),
                  c.inside ? NameProblem::None : NameProblem::LeavesFolder);
    }
}

// A device name still counts with an extension, even a double one or a space before it, while
// COM0, COM10 and con_x.txt do not; ./x fails on its trailing dot rather than as a climb.
TEST(EntryNames, WindowsRefusesItsCharactersDevicesAndTrailingDotsInAnyComponent) {
    const struct {
        const char* name;
        NameProblem problem;
    } cases[] = {
        {"why?.txt", NameProblem::ForbiddenCharacter},
        {"a*b", NameProblem::ForbiddenCharacter},
        {"a<b", NameProblem::ForbiddenCharacter},
        {"a>b", NameProblem::ForbiddenCharacter},
        {"a\"b", NameProblem::ForbiddenCharacter},
        {"a|b", NameProblem::ForbiddenCharacter},
        {"sub/file:stream", NameProblem::ForbiddenCharacter},
        {"tab\there", NameProblem::ForbiddenCharacter},
        {"dir\x1f/x", NameProblem::ForbiddenCharacter},
        {"CON", NameProblem::DeviceName},
        {"con.txt", NameProblem::DeviceName},
        {"sub/aux", NameProblem::DeviceName},
        {"NUL/x", NameProblem::DeviceName},
        {"prn.tar.gz", NameProblem::DeviceName},
        {"Com1", NameProblem::DeviceName},
        {"lpt9.log", NameProblem::DeviceName},
        {"nul .txt", NameProblem::DeviceName},
        {"CONIN$", NameProblem::DeviceName},
        {"conout$.txt", NameProblem::DeviceName},
        {"COM\xb9", NameProblem::DeviceName},       // superscript one in the ANSI code page
        {"LPT\xc2\xb3.x", NameProblem::DeviceName}, // superscript three in UTF-8
        {"a.", NameProblem::TrailingDotOrSpace},
        {"b ", NameProblem::TrailingDotOrSpace},
        {"dir./x", NameProblem::TrailingDotOrSpace},
        {"./x", NameProblem::TrailingDotOrSpace},
        {"../x", NameProblem::LeavesFolder},
        {"C:x", NameProblem::LeavesFolder},
        {"console", NameProblem::None},
        {"COM10", NameProblem::None},
        {"COM0", NameProblem::None},
        {"LPT", NameProblem::None},
        {"xcon", NameProblem::None},
        {"con_x.txt", NameProblem::None},
        {".hidden", NameProblem::None},
        {"a b.txt", NameProblem::None},
        {"sub/", NameProblem::None},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", NameProblem::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckEntryName(c.name, kWindows), c.problem);
        // POSIX holds all of them, except what leaves the folder.
        EXPECT_EQ(CheckEntryName(c.name, kPosix), c.problem == NameProblem::LeavesFolder
                                                      ? NameProblem::LeavesFolder
                                                      : NameProblem::None);
    }
}

// One name to add, and whether it is a folder entry.
struct Entry {
    const char* name;
    bool folder;
};

// The index of the first entry that meets an earlier one, and that one's name; -1 when none.
int FirstClash(const std::vector<Entry>& entries, const NameRules& rules, std::string* earlier) {
    // A fresh NameClashes for each call, so no names carry over from one rule set to the next.
    NameClashes clashes(rules);
    // Stops at the first refused Add, which fills earlier with the name it met.
    for (size_t i = 0; i < entries.size(); ++i)
        if (!clashes.Add(entries[i].name, entries[i].folder, earlier))
            return int(i);
    return -1;
}

// The three numbers are indexes into entries. A file followed by a path through it clashes under
// every rule set, as does d//f before d, since the doubled separator still makes a folder d;
// folders met again merge instead. With case ignored, d\f and D/F meet, so a backslash counts like
// a slash there.
TEST(EntryNames, FilesThatLandWhereAnotherEntryDoesClash) {
    const struct {
        const char* what;
        std::vector<Entry> entries;
        int posix, posixIgnoringCase, windows; // the first clashing entry, -1 for none
    } cases[] = {
        {"case", {{"A.txt", false}, {"a.txt", false}}, -1, 1, 1},
        {"a file and a folder entry", {{"X", false}, {"x/", true}}, -1, 1, 1},
        {"a file and a folder below it", {{"X", false}, {"x/", true}, {"x/y", false}}, -1, 1, 1},
        {"a folder's names, then a file", {{"x/y", false}, {"X", false}}, -1, 1, 1},
        {"a trailing dot", {{"a", false}, {"a.", false}}, -1, -1, 1},
        {"a trailing space in a folder", {{"d /f", false}, {"D", false}}, -1, -1, 1},
        {"one name twice", {{"same", false}, {"same", false}}, 1, 1, 1},
        {"a file, then a folder of its name", {{"a", false}, {"a/b.txt", false}}, 1, 1, 1},
        {"a file where a deeper folder is", {{"a/b/c.txt", false}, {"A/B", false}}, -1, 1, 1},
        {"a file, then a file below it", {{"a/b", false}, {"a/b/c", false}}, 1, 1, 1},
        {"a doubled separator", {{"d//f", false}, {"d", false}}, 1, 1, 1},
        {"folders meet and merge",
         {{"Sub/a", false}, {"sub/", true}, {"SUB/b", false}},
         -1,
         -1,
         -1},
        {"distinct names",
         {{"a.txt", false}, {"a.txt.bak", false}, {"b/a.txt", false}},
         -1,
         -1,
         -1},
        {"both separators", {{"d\\f", false}, {"D/F", false}}, -1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string earlier;
        EXPECT_EQ(FirstClash(c.entries, kPosix, &earlier), c.posix);
        // earlier is not cleared before this call; only the Windows run below checks it.
        EXPECT_EQ(FirstClash(c.entries, kPosixIgnoringCase, &earlier), c.posixIgnoringCase);
        earlier.clear();
        const int windows = FirstClash(c.entries, kWindows, &earlier);
        EXPECT_EQ(windows, c.windows);
        // earlier is filled exactly when a clash is found.
        EXPECT_EQ(earlier.empty(), windows < 0);
    }
    std::string earlier;
    EXPECT_EQ(FirstClash({{"dir/Read.me", false}, {"DIR/READ.ME", false}}, kWindows, &earlier), 1);
    // earlier keeps the first entry's name as it was written, not folded to one case.
    EXPECT_EQ(earlier, "dir/Read.me");
}

// The second argument decides whether a drive-like prefix counts: with it C:x leaves the folder,
// without it C:x passes. Characters such as ? and a colon inside a name pass here; a backslash
// does not.
TEST(EntryNames, APackRefusesNamesThatWouldReadBackAsOthers) {
    EXPECT_EQ(CheckItemName("back\\slash.txt", false), NameProblem::BackslashInName);
    EXPECT_EQ(CheckItemName("C:x", true), NameProblem::LeavesFolder);
    EXPECT_EQ(CheckItemName("C:x", false), NameProblem::None); // "sub/C:x" stays inside
    EXPECT_EQ(CheckItemName("report 10:30.txt", true), NameProblem::None);
    EXPECT_EQ(CheckItemName("why?.txt", true), NameProblem::None);
}

} // namespace
} // namespace parcelkit

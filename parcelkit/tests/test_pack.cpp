// The pack operation: the walk over a folder tree, the kinds, failures, and a check of the
// whole layout by independent ZIP readers.
#include "core/operation.h"
#include "format/format.h"
#include "ops/diagnosis.h"
#include "ops/pack.h"
#include "ops/unpack.h"
#include "os/os.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace parcelkit {
namespace {

using test::DecodeArchive;
using test::DecodedArchive;
using test::ReadWholeFile;
using test::TempFolder;
using test::WriteWholeFile;

class PackTest : public testing::Test {
  public:
    std::string Root() const { return folder_.Path("root"); }
    std::string At(const std::string& relative) const { return folder_.Path("root/" + relative); }

  protected:
    void SetUp() override { test::MakeFolders(Root()); }

    std::vector<std::string> Names(const DecodedArchive& archive) const {
        std::vector<std::string> names;
        for (const auto& e : archive.entries)
            names.push_back(e.centralName);
        return names;
    }

    TempFolder folder_;
    Operation op_;
};

// The names a depth-first, pre-order walk gives in the order the file system lists items.
void ListTree(const fs::path& folder, const std::string& prefix, std::vector<std::string>* out) {
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = prefix + item.path().filename().string();
        if (item.is_directory()) {
            out->push_back(name + "/");
            ListTree(item.path(), name + "/", out);
        } else {
            out->push_back(name);
        }
    }
}

TEST_F(PackTest, EmptyFolderGivesTheTwentyTwoByteArchive) {
    const std::string archive = folder_.Path("empty.rel");
    ASSERT_TRUE(PackFolder(op_, archive.c_str(), Root().c_str()));
    EXPECT_EQ(ReadWholeFile(archive), std::string("QXRL\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22));
}

TEST_F(PackTest, WalkIsDepthFirstPreOrderAndLeavesNothingOut) {
    WriteWholeFile(At("file.txt"), "top");
    WriteWholeFile(At(".hidden"), "hidden");
    WriteWholeFile(At("emptyfile"), "");
    test::MakeFolders(At("empty"));
    WriteWholeFile(At("sub/inner.txt"), "inner");
    WriteWholeFile(At("sub/deeper/leaf.bin"), std::string(20000, '\x7f'));
    WriteWholeFile(At("sub/z.gz"), "stored");
    test::MakeFolders(At("sub/deeper/emptier"));

    const std::string path = folder_.Path("tree.rel");
    ASSERT_TRUE(PackFolder(op_, path.c_str(), Root().c_str()));
    const DecodedArchive archive = DecodeArchive(ReadWholeFile(path));

    std::vector<std::string> expected;
    ListTree(Root(), "", &expected);
    EXPECT_EQ(Names(archive), expected);
    EXPECT_EQ(expected.size(), 10u);
    // Each folder's entries come right after its own entry.
    const auto names = Names(archive);
    const auto sub = std::find(names.begin(), names.end(), "sub/");
    ASSERT_NE(sub, names.end());
    EXPECT_EQ((sub + 1)->rfind("sub/", 0), 0u);
    for (const auto& e : archive.entries) {
        if (e.centralName.back() == '/')
            continue;
        const std::string content = ReadWholeFile(At(e.centralName));
        EXPECT_EQ(e.central.method == 8 ? test::InflateRaw(e.data) : e.data, content)
            << e.centralName;
    }
}

TEST_F(PackTest, ArchiveExtensionChoosesTheSignatures) {
    WriteWholeFile(At("f"), "x");
    const struct {
        const char* archive;
        const char* code;
    } cases[] = {
        {"a.pat", "QXPT"},
        {"b.PKG", "QXBK"},
        {"c.Rel", "QXRL"},
        // Any other extension keeps the signatures of the operation before.
        {"d.zip", "QXRL"},
        {"e.pkg", "QXBK"},
        {"f", "QXBK"},
    };
    for (const auto& c : cases) {
        const std::string path = folder_.Path(c.archive);
        ASSERT_TRUE(PackFolder(op_, path.c_str(), Root().c_str())) << c.archive;
        const std::string bytes = ReadWholeFile(path);
        EXPECT_EQ(bytes.substr(0, 4), c.code) << c.archive;
        EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), c.code) << c.archive;
    }
}

TEST_F(PackTest, TheArchiveInsideThePackedFolderIsLeftOut) {
    WriteWholeFile(At("a.txt"), "a");
    WriteWholeFile(At("b.txt"), "b");
    const std::string path = At("self.rel");
    WriteWholeFile(path, "an old archive");
    // Twice: over a file that is no archive, then over the archive the first pack made.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(PackFolder(op_, path.c_str(), Root().c_str()));
        std::vector<std::string> listed;
        ListTree(Root(), "", &listed);
        // Nothing beside the archive remains of the pack.
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
                  (std::set<std::string>{"a.txt", "b.txt", "self.rel"}));
        listed.erase(std::find(listed.begin(), listed.end(), "self.rel"));
        const DecodedArchive archive = DecodeArchive(ReadWholeFile(path));
        EXPECT_EQ(Names(archive), listed);
    }
}

TEST_F(PackTest, FailuresStopTheWalkAndLeaveTheOldArchiveAsItWas) {
    // Each case makes one bad item inside sub/; false when it cannot be made here.
    const struct {
        const char* what;
        bool (*make)(const PackTest&);
    } cases[] = {
        {"dangling link",
         [](const PackTest& t) {
             std::error_code ec; // links need privileges on Windows
             fs::create_symlink(t.At("nowhere"), t.At("sub/dangling"), ec);
             return !ec;
         }},
        {"link back to an enclosing folder",
         [](const PackTest& t) {
             std::error_code ec;
             fs::create_directory_symlink(t.Root(), t.At("sub/loop"), ec);
             return !ec;
         }},
        {"name longer than the format holds",
         [](const PackTest& t) {
             WriteWholeFile(t.At("sub/" + std::string(100, 'm') + "/" + std::string(200, 'n')),
                            "x");
             return true;
         }},
        {"unreadable folder",
         [](const PackTest& t) {
             test::MakeFolders(t.At("sub/locked"));
             fs::permissions(t.At("sub/locked"), fs::perms::none);
             std::error_code ec;
             fs::directory_iterator probe(t.At("sub/locked"), ec);
             return bool(ec); // the superuser reads it anyway
         }},
    };
    for (const auto& c : cases) {
        if (fs::exists(At("sub/locked")))
            fs::permissions(At("sub/locked"), fs::perms::owner_all);
        fs::remove_all(At("sub"));
        WriteWholeFile(At("sub/ok.txt"), "ok");
        if (!c.make(*this))
            continue;
        const std::string path = folder_.Path("fail.rel");
        WriteWholeFile(path, "the old archive");
        EXPECT_FALSE(PackFolder(op_, path.c_str(), Root().c_str())) << c.what;
        EXPECT_EQ(ReadWholeFile(path), "the old archive") << c.what;
        std::set<std::string> beside;
        for (const auto& item : fs::directory_iterator(folder_.path()))
            beside.insert(item.path().filename().string());
        EXPECT_EQ(beside, (std::set<std::string>{"fail.rel", "root"})) << c.what;
    }
}

#ifndef _WIN32
// The count comes before any file is read: a file that cannot be opened among 65,536 does not
// decide, and nothing is compressed for an archive that could not hold the tree. The count is
// of the entries chosen: a filter may leave fewer. (Under Wine making 65,536 files takes
// minutes, as for the pack safety case of the same count.)
TEST_F(PackTest, ATreeOfMoreEntriesThanAnArchiveHoldsIsRefusedBeforeAnyFileIsRead) {
    for (uint32_t i = 0; i <= kMaxEntries; ++i)
        std::ofstream(At(std::to_string(i)));
    os::FileHandle held =
        os::OpenOwnedFile(At("0").c_str(), os::kRead, os::kShareNone, os::kOpenExisting, 0);
    ASSERT_TRUE(held);
    const std::string path = folder_.Path("full.rel");
    WriteWholeFile(path, "the old archive");
    EXPECT_FALSE(PackFolder(op_, path.c_str(), Root().c_str()));
    EXPECT_EQ(op_.failure.reason, PARCELKIT_REASON_ENTRY_COUNT);
    EXPECT_EQ(op_.failure.value, kMaxEntries);
    EXPECT_FALSE(op_.failure.entry.empty());
    EXPECT_EQ(ReadWholeFile(path), "the old archive");

    // A filter that chooses them all meets the limit in the pack itself, with the same refusal.
    Operation all;
    all.include = [](const char*, bool) { return true; };
    held.reset();
    EXPECT_FALSE(PackFolder(all, path.c_str(), Root().c_str()));
    EXPECT_EQ(all.failure.reason, PARCELKIT_REASON_ENTRY_COUNT);
    EXPECT_EQ(ReadWholeFile(path), "the old archive");

    // A filter that chooses fewer entries than the limit packs them.
    Operation filtered;
    filtered.include = [](const char* name, bool) { return std::strncmp(name, "12", 2) == 0; };
    ASSERT_TRUE(PackFolder(filtered, path.c_str(), Root().c_str()))
        << filtered.failure.reason << " " << filtered.failure.entry;
    EXPECT_EQ(DecodeArchive(ReadWholeFile(path)).entries.size(), 1111u); // 12, 120-129, ...
}
#endif

TEST_F(PackTest, LinksAreFollowed) {
    WriteWholeFile(folder_.Path("outside/data.txt"), "linked content");
    std::error_code ec;
    fs::create_symlink(folder_.Path("outside/data.txt"), At("file-link"), ec);
    if (ec)
        GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    fs::create_directory_symlink(folder_.Path("outside"), At("folder-link"));
    const std::string path = folder_.Path("links.rel");
    ASSERT_TRUE(PackFolder(op_, path.c_str(), Root().c_str()));
    const DecodedArchive archive = DecodeArchive(ReadWholeFile(path));
    std::set<std::string> names;
    for (const auto& e : archive.entries) {
        names.insert(e.centralName);
        if (e.centralName.back() != '/') {
            EXPECT_EQ(test::InflateRaw(e.data), "linked content") << e.centralName;
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"file-link", "folder-link/", "folder-link/data.txt"}));
}

TEST_F(PackTest, PathsThatDoNotFitTheBuffersFailCleanly) {
    const std::string archive = folder_.Path("long.rel");
    const std::string longFolder = Root() + "/" + std::string(os::kMaxHostPath, 'f');
    EXPECT_FALSE(PackFolder(op_, archive.c_str(), longFolder.c_str()));
    EXPECT_FALSE(test::PathExists(archive));

    // Stored names past 259 bytes (on Windows source paths too): the walk stops there.
    std::string deep = Root();
    while (deep.size() < 300)
        deep += "/" + std::string(50, 'd');
    test::MakeFolders(deep);
    Operation walk;
    EXPECT_FALSE(PackFolder(walk, archive.c_str(), Root().c_str()));
    EXPECT_EQ(walk.failure.reason, PARCELKIT_REASON_NAME_TOO_LONG);
    EXPECT_FALSE(test::PathExists(archive));
}

#ifndef _WIN32
// Paths of the host may be as long as the system allows; only the stored names keep the
// format's limit of 259 bytes.
TEST_F(PackTest, HostPathsPast260BytesPackAndUnpackWhileStoredNamesFit) {
    // A chain of 200 one-letter folders below a folder of a long name, with a file of a
    // 255-byte name at the 80th level and one at the bottom.
    std::string chain = Root() + "/" + std::string(200, 'p');
    std::string packed;
    std::string below;
    for (int level = 1; level <= 200; ++level) {
        chain += "/d";
        if (level == 80)
            packed = chain;
        else if (level > 80)
            below += "d/";
    }
    const std::string longName(255, 'n');
    WriteWholeFile(packed + "/" + longName, "long name");
    WriteWholeFile(chain + "/f", "deep");

    // Packed from the 80th level: host paths pass 260 bytes, stored names stay within 259.
    ASSERT_GT(packed.size(), 260u);
    const std::string archive = folder_.Path("deep.rel");
    ASSERT_TRUE(PackFolder(op_, archive.c_str(), packed.c_str())) << FailureText(op_.failure);
    const std::vector<std::string> names = Names(DecodeArchive(ReadWholeFile(archive)));
    for (const std::string& name : {longName, below + "f"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    // It unpacks into a destination whose path passes 260 bytes too.
    const std::string destination =
        folder_.Path(std::string(200, 'o') + "/" + std::string(200, 'o'));
    test::MakeFolders(destination);
    Operation unpack;
    ASSERT_TRUE(UnpackArchive(unpack, archive.c_str(), destination.c_str()))
        << FailureText(unpack.failure);
    EXPECT_EQ(ReadWholeFile(destination + "/" + longName), "long name");
    EXPECT_EQ(ReadWholeFile(destination + "/" + below + "f"), "deep");

    // Packed from the top, the stored names pass 259 bytes: the refusal names that limit.
    Operation whole;
    const std::string refused = folder_.Path("whole.rel");
    EXPECT_FALSE(PackFolder(whole, refused.c_str(), Root().c_str()));
    EXPECT_EQ(whole.failure.reason, PARCELKIT_REASON_NAME_TOO_LONG);
    EXPECT_NE(FailureText(whole.failure).find("the stored name reaches 260 bytes"),
              std::string::npos)
        << FailureText(whole.failure);
    EXPECT_FALSE(test::PathExists(refused));
}
#endif

const char* const kZipCheck = R"(
import os, sys, zipfile
archive, root = sys.argv[1], sys.argv[2]
expected = set()
for folder, dirs, files in os.walk(root):
    rel = os.path.relpath(folder, root)
    prefix = '' if rel == '.' else rel.replace(os.sep, '/') + '/'
    expected.update(prefix + d + '/' for d in dirs)
    expected.update(prefix + f for f in files)
with zipfile.ZipFile(archive) as z:
    assert z.testzip() is None, 'bad CRC'
    names = z.namelist()
    assert set(names) == expected and len(names) == len(expected), (sorted(names), sorted(expected))
    for info in z.infolist():
        path = os.path.join(root, info.filename)
        if info.is_dir():
            assert os.path.isdir(path) and info.file_size == 0, info.filename
        else:
            with open(path, 'rb') as f:
                assert z.read(info) == f.read(), info.filename
print('checked', len(names))
)";

TEST_F(PackTest, IndependentZipReadersAcceptTheLayout) {
    if (!test::HaveProgram("python3") || !test::HaveProgram("unzip"))
        GTEST_SKIP() << "python3 and unzip are installed by scripts/install-deps";
    const std::string noise = test::RandomBytes(300000, 7);
    std::string text;
    while (text.size() < 200000)
        text += "record " + std::to_string(text.size()) + " of a longer text file\n";
    WriteWholeFile(At("text.txt"), text);
    WriteWholeFile(At("noise.bin"), noise);
    WriteWholeFile(At("noise.gz"), noise.substr(0, 50000));
    WriteWholeFile(At("empty"), "");
    WriteWholeFile(At(".hidden"), "h");
    WriteWholeFile(At("a/b/c/deep.txt"), text.substr(0, 1234));
    test::MakeFolders(At("a/empty-folder"));
    for (int i = 0; i < 40; ++i)
        WriteWholeFile(At("many/f" + std::to_string(i)), text.substr(i * 97, i * 31));

    for (const char* kind : {"out.rel", "out.pat", "out.pkg"}) {
        const std::string path = folder_.Path(kind);
        ASSERT_TRUE(PackFolder(op_, path.c_str(), Root().c_str()));
        const std::string zip = folder_.Path("standard.zip");
        WriteWholeFile(zip, test::AsStandardZip(ReadWholeFile(path)));
        WriteWholeFile(folder_.Path("check.py"), kZipCheck);

        std::string output;
        EXPECT_EQ(test::RunCommand("python3 '" + folder_.Path("check.py") + "' '" + zip + "' '" +
                                       Root() + "'",
                                   &output),
                  0)
            << kind << "\n"
            << output;
        EXPECT_EQ(test::RunCommand("unzip -t -qq '" + zip + "'", &output), 0) << kind << "\n"
                                                                              << output;
    }
}

} // namespace
} // namespace parcelkit

/*
 * Writes the sample tree of the end-to-end tests and reads or sets file times through the os
 * layer. WriteSampleTree writes each file, stamps it when a time is given, then marks one file
 * read-only and adds two empty folders; ScopedCurrentFolder goes back to the saved directory when
 * destroyed.
 */
#include "support/tree_fixture.h"

#include "os/os.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace parcelkit::test {

void WriteSampleTree(const std::string& root, bool utf8Names, uint64_t writeTime) {
    // One block of bytes fills data.bin and, cut to its first 5000 bytes, stored.gz.
    const std::string binary = RandomBytes(300000, 7);
    // Without utf8Names the accented letters are single bytes; the one string names both a folder
    // and the file inside it.
    const std::string accented = utf8Names ? "caf\xc3\xa9 na\xc3\xafve" : "caf\xe9 na\xefve";
    const std::pair<std::string, std::string> files[] = {
        {"docs/readme.txt", "Read me.\r\nSecond line.\n"},
        {"docs/empty.txt", ""},
        {"bin/data.bin", binary},
        {"bin/zeros.dat", std::string(200000, '\0')},
        {"name with spaces/file name.txt", "spaces"},
        {accented + "/" + accented + ".txt", "accents"},
        {".hidden", "hidden"},
        {".hidden-folder/inside.txt", "inside"},
        {"a/b/c/d/deep.txt", "deep"},
        {"stored.gz", binary.substr(0, 5000)},
        {"ro.txt", "read only"},
    };
    for (const auto& [name, contents] : files) {
        WriteWholeFile(JoinPath(root, name), contents);
        if (writeTime)
            SetWriteTime(JoinPath(root, name), writeTime);
    }
    // Marked only after the loop, since SetWriteTime opens each file for writing.
    SetReadOnly(JoinPath(root, "ro.txt"), true);
    MakeFolders(JoinPath(root, "empty-folder"));
    MakeFolders(JoinPath(root, "a/empty"));
}

uint64_t WriteTimeOf(const std::string& path) {
    os::FileInfo info{};
    os::File* file = os::OpenFile(path.c_str(), os::kRead, os::kShareRead, os::kOpenExisting, 0);
    // EXPECT rather than ASSERT, so the function can still return a value: 0 when the file does
    // not open.
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return 0;
    EXPECT_TRUE(os::GetFileInfo(file, &info)) << path;
    os::CloseFile(file);
    return info.writeTime;
}

void SetWriteTime(const std::string& path, uint64_t fileTime) {
    os::File* file =
        os::OpenFile(path.c_str(), os::kReadWrite, os::kShareRead, os::kOpenExisting, 0);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_TRUE(os::SetFileTimes(file, fileTime, fileTime, fileTime)) << path;
    os::CloseFile(file);
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& path)
    : previous_(fs::current_path().string()) {
    fs::current_path(path);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
    fs::current_path(previous_);
}

} // namespace parcelkit::test

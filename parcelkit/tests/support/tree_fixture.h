// Folder trees for the end-to-end suites: a sample tree with the kinds of items an archive
// must carry, a snapshot of a tree to compare, and a scoped change of the current directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace parcelkit::test {

// One item of a tree: a folder, or a file with its contents, and whether it is read-only.
struct TreeItem {
    bool folder = false;
    std::string contents;
    bool readOnly = false;
    bool operator==(const TreeItem& other) const {
        return folder == other.folder && contents == other.contents && readOnly == other.readOnly;
    }
};
using Tree = std::map<std::string, TreeItem>; // by relative path, "/" between components

// Everything below `root`; links are not followed.
Tree SnapshotTree(const std::string& root);

// The relative paths below `root` ("/" between components, a folder's with a trailing "/") in
// the order of a depth-first, pre-order walk that lists each folder as the file system does:
// the order of a pack's entries.
std::vector<std::string> WalkOrder(const std::string& root);

// Writes a sample tree under `root`: nested folders, empty files and folders, binary data,
// names with spaces and non-ASCII bytes, hidden items, a read-only file and a file with a
// stored suffix. `utf8Names` keeps every name valid UTF-8 (for tools that need it); a
// non-zero `writeTime` (FILETIME) becomes every file's last write time.
void WriteSampleTree(const std::string& root, bool utf8Names = false, uint64_t writeTime = 0);

// The FILETIME (UTC) of a file's last write, and setting it.
uint64_t WriteTimeOf(const std::string& path);
void SetWriteTime(const std::string& path, uint64_t fileTime);

// Makes `path` the current directory for the lifetime of the object.
class ScopedCurrentFolder {
  public:
    explicit ScopedCurrentFolder(const std::string& path);
    ~ScopedCurrentFolder();
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

  private:
    std::string previous_;
};

} // namespace parcelkit::test

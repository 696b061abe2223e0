// Folder trees for the end-to-end suites: a sample tree with the kinds of items an archive
// must carry, file times, and a scoped change of the current directory (the snapshots to
// compare trees with are in tree_snapshot.h).
#pragma once

#include "support/tree_snapshot.h"

#include <cstdint>
#include <string>

namespace parcelkit::test {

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

// Snapshots of folder trees, to compare a tree before and after an operation or with another
// tree. They need no test framework: the fuzz targets use them too.
#pragma once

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

enum class TreeDetail { Everything, NamesOnly };

// Everything below `root`; links are not followed. With NamesOnly no file is read and every
// item has empty contents. Throws std::runtime_error when a file cannot be read.
Tree SnapshotTree(const std::string& root, TreeDetail detail = TreeDetail::Everything);

// The items' names mapped to their contents, folders named with a trailing "/" and empty: what
// is left to compare when times and the read-only state do not matter.
std::map<std::string, std::string> ContentsOf(const Tree& tree);

// The relative paths below `root` ("/" between components, a folder's with a trailing "/") in
// the order of a depth-first, pre-order walk that lists each folder as the file system does:
// the order of a pack's entries.
std::vector<std::string> WalkOrder(const std::string& root);

} // namespace parcelkit::test

/*
 * Takes snapshots of folder trees with std::filesystem: SnapshotTree keys each item by its path
 * relative to the root, while WalkOrder keeps the walk's own order.
 */
#include "support/tree_snapshot.h"

#include "support/fixture_bytes.h"
#include "support/test_support.h"

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace parcelkit::test {

Tree SnapshotTree(const std::string& root, TreeDetail detail) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(FsPath(root));
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = NarrowPath(fs::relative(it->path(), FsPath(root)));
        TreeItem item;
        // A link to a folder is kept as a non-folder item.
        item.folder = it->is_directory() && !it->is_symlink();
        if (!item.folder && detail == TreeDetail::Everything &&
            !ReadFileBytes(NarrowPath(it->path()), &item.contents))
            throw std::runtime_error("cannot read " + NarrowPath(it->path()));
        std::error_code error;
        // The error_code overload keeps a failed status call from throwing; read-only means the
        // owner write bit is clear.
        item.readOnly =
            (it->status(error).permissions() & fs::perms::owner_write) == fs::perms::none;
        tree[relative] = item;
    }
    return tree;
}

std::map<std::string, std::string> ContentsOf(const Tree& tree) {
    std::map<std::string, std::string> contents;
    for (const auto& [name, item] : tree)
        contents[item.folder ? name + "/" : name] = item.contents;
    return contents;
}

std::vector<std::string> WalkOrder(const std::string& root) {
    std::vector<std::string> order;
    for (auto it = fs::recursive_directory_iterator(FsPath(root));
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = NarrowPath(fs::relative(it->path(), FsPath(root)));
        // Unlike SnapshotTree there is no link check here: is_directory follows a link, so a link
        // to a folder gets the slash.
        order.push_back(it->is_directory() ? relative + "/" : relative);
    }
    return order;
}

} // namespace parcelkit::test

#include "ops/unpack_commit.h"

#include "core/operation.h"
#include "ops/folders.h"
#include "ops/staging.h"
#include "os/os.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace parcelkit {

namespace {

struct Item {
    std::string name;
    uint32_t attributes;
};

// The items of a folder, without "." and "..", and, at the top of the destination, without
// staging items, which belong to the operations that made them.
bool ListFolder(const std::string& folder, bool top, std::vector<Item>* items) {
    os::FindData found;
    os::SearchHandle search = os::FindFirstOwned((folder + os::kSeparator + '*').c_str(), &found);
    if (!search)
        return false;
    do {
        if (std::strcmp(found.name, ".") != 0 && std::strcmp(found.name, "..") != 0 &&
            !(top && IsStagingName(found.name)))
            items->push_back({found.name, found.attributes});
    } while (os::FindNext(search.get(), &found));
    return os::LastError() == os::Error::NoMoreFiles;
}

bool IsRealFolder(uint32_t attributes) {
    return (attributes & os::kAttrDirectory) && !(attributes & os::kAttrReparsePoint);
}

// The moves of one commit, undone in reverse order when the commit fails.
class Commit {
  public:
    explicit Commit(Operation& operation) : operation_(operation) {}

    // Moves everything below `from` into `to` (an existing folder), folder by folder, so that
    // a held file stays in its place while everything around it moves. The folders emptied
    // go once all is moved.
    bool MoveOldContents(const std::string& from, const std::string& to, bool top) {
        std::vector<Item> items;
        if (!ListFolder(from, top, &items))
            return Fail(from);
        for (const Item& item : items) {
            const std::string source = from + os::kSeparator + item.name;
            const std::string target = to + os::kSeparator + item.name;
            if (IsRealFolder(item.attributes)) {
                if (!os::CreateFolder(target.c_str()) || !MoveOldContents(source, target, false))
                    return Fail(source);
                emptied_.push_back(source);
            } else if (!Move(source, target)) {
                if (os::LastError() != os::Error::SharingViolation)
                    return Fail(source);
                operation_.heldFiles.push_back(source);
            }
        }
        return true;
    }

    // Removes the folders that MoveOldContents emptied, deepest first; a folder that still
    // holds a held file stays.
    void RemoveEmptiedFolders() {
        for (auto it = emptied_.rbegin(); it != emptied_.rend(); ++it)
            os::RemoveFolder(it->c_str());
    }

    // Moves the staged tree below `from` into `to`. What the destination kept (a held file,
    // or the folder around one) is merged with: folders into folders; a new file or folder
    // where a held file stays is dropped.
    bool MoveNewContents(const std::string& from, const std::string& to) {
        std::vector<Item> items;
        if (!ListFolder(from, false, &items))
            return Fail(from);
        for (const Item& item : items) {
            const std::string source = from + os::kSeparator + item.name;
            const std::string target = to + os::kSeparator + item.name;
            if (Move(source, target))
                continue;
            if (os::LastError() != os::Error::AlreadyExists)
                return Fail(source);
            os::FindData kept;
            if (IsRealFolder(item.attributes) && os::FindFirstOwned(target.c_str(), &kept) &&
                IsRealFolder(kept.attributes)) {
                if (!MoveNewContents(source, target))
                    return false;
            }
            // Anything else in the way is a held file, already reported: the new one drops.
        }
        return true;
    }

    // Puts back everything moved, last move first.
    void Undo() {
        for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
            if (!os::MoveItem(it->second.c_str(), it->first.c_str())) {
                // A folder the move emptied may be gone already.
                std::string parent = it->first.substr(0, it->first.find_last_of(os::kSeparator));
                CreateFolderChain(parent.c_str());
                os::MoveItem(it->second.c_str(), it->first.c_str());
            }
        }
        moves_.clear();
    }

  private:
    // Every allocation comes before the move, so that a move made is always noted.
    bool Move(const std::string& from, const std::string& to) {
        std::pair<std::string, std::string> move(from, to);
        moves_.reserve(moves_.size() + 1);
        if (!os::MoveItem(from.c_str(), to.c_str()))
            return false;
        moves_.push_back(std::move(move));
        return true;
    }

    bool Fail(const std::string& path) {
        RecordFailure(operation_, PARCELKIT_REASON_SYSTEM, path.c_str(), nullptr, os::LastError());
        return false;
    }

    Operation& operation_;
    std::vector<std::pair<std::string, std::string>> moves_;
    std::vector<std::string> emptied_;
};

} // namespace

bool CommitStagedTree(Operation& operation, const std::string& destination,
                      const std::string& staging) {
    StagingFolder old(destination);
    if (old.path().empty()) {
        RecordFailure(operation, PARCELKIT_REASON_SYSTEM, destination.c_str(), nullptr,
                      os::LastError());
        return false;
    }
    Commit commit(operation);
    const size_t held = operation.heldFiles.size();
    // A failure, or a want of memory, part of the way puts everything back.
    try {
        if (commit.MoveOldContents(destination, old.path(), true)) {
            commit.RemoveEmptiedFolders();
            if (commit.MoveNewContents(staging, destination))
                return true;
        }
    } catch (...) {
        commit.Undo();
        operation.heldFiles.resize(held);
        throw;
    }
    commit.Undo();
    operation.heldFiles.resize(held);
    return false;
}

} // namespace parcelkit

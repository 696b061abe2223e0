#include "ops/unpack_commit.h"

#include "core/operation.h"
#include "ops/commit_record.h"
#include "ops/folders.h"
#include "ops/staging.h"
#include "os/os.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace parcelkit {

namespace {

// What the old contents' staging folder says of itself, for whoever finds it.
constexpr char kOldContents[] = "the old contents of an unpack";

std::atomic<CommitHook> commitHook{nullptr};

bool IsRealFolder(uint32_t attributes) {
    return (attributes & os::kAttrDirectory) && !(attributes & os::kAttrReparsePoint);
}

// The attributes of the item at `path`; false when there is none.
bool Look(const std::string& path, uint32_t* attributes) {
    os::FindData found;
    if (!os::FindFirstOwned(path.c_str(), &found))
        return false;
    *attributes = found.attributes;
    return true;
}

bool IsRealFolder(const std::string& path) {
    uint32_t attributes = 0;
    return Look(path, &attributes) && IsRealFolder(attributes);
}

// A folder's items, without "." and ".." and, at the top of a tree (`top`), without staging
// items, which belong to the operations that made them: their names, and their attributes in
// the same order.
bool ListItems(const std::string& folder, bool top, std::vector<std::string>* names,
               std::vector<uint32_t>* attributes) {
    os::FindData found;
    os::SearchHandle search = os::FindFirstOwned((folder + os::kSeparator + '*').c_str(), &found);
    if (!search)
        return false;
    do {
        if (std::strcmp(found.name, ".") != 0 && std::strcmp(found.name, "..") != 0 &&
            !(top && IsStagingName(found.name))) {
            names->emplace_back(found.name);
            attributes->push_back(found.attributes);
        }
    } while (os::FindNext(search.get(), &found));
    return os::LastError() == os::Error::NoMoreFiles;
}

std::string Below(const std::string& folder, const std::string& name) {
    return folder + os::kSeparator + name;
}

// Which tree an item comes from: the old contents leave the destination, the new tree enters.
enum class Side { Old, New };

// The moves of one commit, the same whether the commit runs for the first time or is finished
// after a kill: each move takes the state as it finds it, so that a move already made is done.
class Mover {
  public:
    // `operation`: the commit's own run, which reports held files and failures and can be
    // undone; null when a leftover's commit is finished.
    explicit Mover(Operation* operation) : operation_(operation) {}

    // Room for `count` moves, so that the list grows no more for the items at the top.
    void Reserve(size_t count) { moves_.reserve(count); }

    // Moves the items named `names` from the folder `from` into the folder `to`. Their
    // attributes, when not given, are looked up: an item no longer there has moved already.
    bool MoveAll(const std::vector<std::string>& names, const std::vector<uint32_t>* attributes,
                 const std::string& from, const std::string& to, Side side) {
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string source = Below(from, names[i]);
            uint32_t found = 0;
            if (attributes)
                found = (*attributes)[i];
            else if (!Look(source, &found))
                continue;
            if (!Move(source, Below(to, names[i]), found, side))
                return false;
        }
        return true;
    }

    size_t Made() const { return moves_.size(); }

    // Puts back the moves made after the first `kept`, last move first. False when one
    // cannot be put back.
    bool UndoTo(size_t kept) {
        bool ok = true;
        while (moves_.size() > kept) {
            const std::pair<std::string, std::string>& move = moves_.back();
            if (!os::MoveItem(move.second.c_str(), move.first.c_str())) {
                // The folder the item came from went once it was empty.
                const std::string parent = move.first.substr(0, move.first.rfind(os::kSeparator));
                ok = CreateFolderChain(parent.c_str()) &&
                     os::MoveItem(move.second.c_str(), move.first.c_str()) && ok;
            }
            moves_.pop_back();
        }
        return ok;
    }

  private:
    // Moves the item `from`, whose attributes are `attributes`, to `to`. An old folder is
    // emptied item by item, so that every old file moves out of its own folder, which fails
    // where it could not be removed either, and goes once empty; an old file held open stays
    // where it is, and so does its folder. A new item moves whole; where the destination kept
    // an item in its way, folders merge and anything else drops the new one.
    bool Move(const std::string& from, const std::string& to, uint32_t attributes, Side side) {
        if (side == Side::Old && IsRealFolder(attributes))
            return MoveOldFolder(from, to);
        if (Rename(from, to))
            return true;
        const os::SystemError error = os::LastError();
        if (side == Side::Old && error == os::Error::SharingViolation) {
            ++held_;
            if (operation_)
                operation_->heldFiles.push_back(from);
            return true;
        }
        if (error != os::Error::AlreadyExists)
            return Fail(from, error);
        if (side == Side::Old || !IsRealFolder(attributes) || !IsRealFolder(to))
            return side == Side::New || Fail(from, error);
        return MoveChildren(from, to, side);
    }

    bool MoveOldFolder(const std::string& from, const std::string& to) {
        if (!os::CreateFolder(to.c_str()) &&
            !(os::LastError() == os::Error::AlreadyExists && IsRealFolder(to)))
            return Fail(to, os::LastError());
        const size_t held = held_;
        if (!MoveChildren(from, to, Side::Old))
            return false;
        // A folder that holds no held file and cannot go (a mount point, say) stays in the
        // way of the new tree: the commit fails.
        return os::RemoveFolder(from.c_str()) || held_ != held || Fail(from, os::LastError());
    }

    bool MoveChildren(const std::string& from, const std::string& to, Side side) {
        std::vector<std::string> names;
        std::vector<uint32_t> attributes;
        if (!ListItems(from, false, &names, &attributes))
            return Fail(from, os::LastError());
        return MoveAll(names, &attributes, from, to, side);
    }

    // Renames, noting the move: every allocation comes before it, so that a move made is
    // always noted.
    bool Rename(const std::string& from, const std::string& to) {
        if (!operation_)
            return os::MoveItem(from.c_str(), to.c_str());
        if (moves_.size() == moves_.capacity())
            moves_.reserve(2 * moves_.size() + 16);
        std::pair<std::string, std::string> move(from, to);
        if (!os::MoveItem(from.c_str(), to.c_str()))
            return false;
        moves_.push_back(std::move(move));
        if (const CommitHook hook = commitHook.load())
            hook(moves_.size());
        return true;
    }

    bool Fail(const std::string& path, os::SystemError error) {
        if (operation_)
            RecordFailure(*operation_, PARCELKIT_REASON_SYSTEM, path.c_str(), nullptr, error);
        os::RestoreLastError(error);
        return false;
    }

    Operation* const operation_;
    std::vector<std::pair<std::string, std::string>> moves_;
    size_t held_ = 0; // old files held open, left where they are
};

// Makes the moves the record names that are not made yet, the old items first, whose
// attributes are given or else looked up.
bool MoveRecorded(Mover& mover, const CommitRecord& record,
                  const std::vector<uint32_t>* oldAttributes, const std::string& destination,
                  const std::string& staging, const std::string& oldFolder) {
    return record.oldMoved ||
           (mover.MoveAll(record.oldNames, oldAttributes, destination, oldFolder, Side::Old) &&
            MarkOldMoved(staging, record, true));
}

} // namespace

bool CommitStagedTree(Operation& operation, const std::string& destination,
                      StagingFolder& staging) {
    // The unpack's own staging folder settled the destination, which its lock keeps.
    StagingFolder old(destination, kOldContents, true);
    CommitRecord record;
    std::vector<uint32_t> oldAttributes;
    std::vector<uint32_t> newAttributes;
    if (old.path().empty() || !ListItems(destination, true, &record.oldNames, &oldAttributes)) {
        RecordFailure(operation, PARCELKIT_REASON_SYSTEM, destination.c_str(), nullptr,
                      os::LastError());
        return false;
    }
    record.oldFolder = old.path().substr(destination.size() + 1);
    if (!ListItems(staging.path(), true, &record.newNames, &newAttributes) ||
        !WriteCommitRecord(staging.path(), record)) {
        RecordFailure(operation, PARCELKIT_REASON_SYSTEM, staging.path().c_str(), nullptr,
                      os::LastError());
        return false;
    }
    Mover mover(&operation);
    mover.Reserve(record.oldNames.size() + record.newNames.size());
    const size_t held = operation.heldFiles.size();
    size_t oldMoves = SIZE_MAX; // the moves of the old items, once they are all made
    // A failure, or a want of memory, part of the way puts everything back. The record
    // stays marked for the new items only while the new items are being put back.
    const auto undo = [&] {
        operation.heldFiles.resize(held);
        const bool undone = oldMoves == SIZE_MAX
                                ? mover.UndoTo(0)
                                : mover.UndoTo(oldMoves) &&
                                      MarkOldMoved(staging.path(), record, false) &&
                                      mover.UndoTo(0);
        if (undone) {
            RemoveCommitRecord(staging.path());
        } else {
            // What could not be put back stays, with the record, for the next operation in
            // the destination to finish.
            staging.Abandon();
            old.Abandon();
        }
    };
    try {
        if (MoveRecorded(mover, record, &oldAttributes, destination, staging.path(), old.path())) {
            oldMoves = mover.Made();
            if (mover.MoveAll(record.newNames, &newAttributes, staging.path(), destination,
                              Side::New)) {
                RemoveCommitRecord(staging.path());
                return true;
            }
        }
    } catch (...) {
        undo();
        throw;
    }
    undo();
    return false;
}

bool FinishCommit(const std::string& destination, const std::string& staging) {
    CommitRecord record;
    if (!ReadCommitRecord(staging, &record))
        return os::LastError() == os::Error::FileNotFound;
    const std::string oldFolder = Below(destination, record.oldFolder);
    // The old contents' folder, when it went already, is made again for what is left to move.
    if (!IsRealFolder(oldFolder) &&
        !(os::CreateFolder(oldFolder.c_str()) && MarkStagingFolder(oldFolder, kOldContents)))
        return false;
    Mover mover(nullptr);
    if (!MoveRecorded(mover, record, nullptr, destination, staging, oldFolder) ||
        !mover.MoveAll(record.newNames, nullptr, staging, destination, Side::New))
        return false;
    RemoveCommitRecord(staging);
    RemoveStagingFolder(oldFolder);
    return true;
}

void SetCommitHook(CommitHook hook) {
    commitHook.store(hook);
}

} // namespace parcelkit

// The last step of an unpack: the new tree, complete and checked in its staging folder inside
// the destination, takes the place of the destination's old contents, all or nothing, also
// when the process is killed part of the way.
#pragma once

#include <cstddef>
#include <string>

namespace parcelkit {

struct Operation;
class StagingFolder;

// Moves the destination's old contents into a second staging folder, then the staged tree into
// the destination, and lets both staging folders go; staging items stay where they are and the
// destination folder itself is never moved. Before the first move, a commit record naming the
// items at the top of both trees is written into `staging` and flushed to the disk; a run
// killed part of the way leaves it for the next operation in the destination (FinishCommit).
// The old contents move file by file, each out of its own folder, so that a file that could
// not be removed fails the commit before the new tree is in, and a file that another program
// holds where the system stops its move (Windows) stays with its old contents: its new
// version, when the archive has one, is dropped and its path goes into the operation's
// heldFiles. The new tree moves by its items at the top. A move that fails otherwise fails
// the commit: every move made is undone, so the destination is as it was, and the failure is
// recorded.
bool CommitStagedTree(Operation& operation, const std::string& destination, StagingFolder& staging);

// Finishes the commit recorded in `staging`, a leftover staging folder in `destination` that
// no operation holds any more: the moves not yet made are made, so that the destination holds
// the new tree whole. True when it is finished, or there is no record; false, with LastError
// telling why, when a move failed: the record stays for a later try.
bool FinishCommit(const std::string& destination, const std::string& staging);

// For tests: called after each move of a commit with the number of moves made so far; null,
// the default, for none.
using CommitHook = void (*)(size_t moves);
void SetCommitHook(CommitHook hook);

} // namespace parcelkit

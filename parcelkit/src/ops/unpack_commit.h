// The last step of an unpack: the new tree, complete and checked in its staging folder inside
// the destination, takes the place of the destination's old contents.
#pragma once

#include <string>

namespace parcelkit {

struct Operation;

// Moves the destination's old contents into a second staging folder, file by file, then the
// staged tree into the destination, and lets both staging folders go. Staging items stay where
// they are. A file that another program holds stays with its old contents: its new version,
// when the archive has one, is dropped, and its path goes into the operation's heldFiles.
// Any other file that cannot be moved (one in a folder the caller may not change, say) fails
// the commit: every move made is undone, so the destination is as it was, and the failure is
// recorded.
bool CommitStagedTree(Operation& operation, const std::string& destination,
                      const std::string& staging);

} // namespace parcelkit

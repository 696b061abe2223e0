// The commit record of an unpack: what the commit moves, written into its staging folder and
// flushed to the disk before the first move, so that whoever finds it after the run was
// killed can finish the commit.
#pragma once

#include <string>
#include <vector>

namespace parcelkit {

struct CommitRecord {
    std::string oldFolder;             // the staging folder the old contents move into
    std::vector<std::string> oldNames; // the destination's items, moved into oldFolder first
    std::vector<std::string> newNames; // the staged tree's items, moved into the destination
    bool oldMoved = false;             // every old item is moved: the new ones are moving
};

// Writes the record into the staging folder: a draft, flushed, then renamed into place, so
// that a record found is always whole. False, with LastError telling why, when it cannot be.
bool WriteCommitRecord(const std::string& staging, const CommitRecord& record);

// Marks in the staging folder's record, which is `record`, that the old items are all moved
// (`moved`), or no longer are; flushed.
bool MarkOldMoved(const std::string& staging, const CommitRecord& record, bool moved);

// Reads the staging folder's record. False when there is none (LastError: FileNotFound) or it
// cannot be read or is not one (Error::Other).
bool ReadCommitRecord(const std::string& staging, CommitRecord* record);

// Removes the record: the commit is over, done or undone.
void RemoveCommitRecord(const std::string& staging);

} // namespace parcelkit

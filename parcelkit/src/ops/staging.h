// Staging: what an operation writes before it is complete. Pack, unpack, extract and convert
// each write their work into a staging folder, named ".~pk" and two lowercase hex digits,
// created exclusively in the folder where the result goes and held for as long as the
// operation runs; the work moves into place by rename only when it is complete and checked,
// and the staging folder goes with whatever is left in it. A walk never packs a staging item.
// Each staging folder holds a marker file, written first and removed last, that proves it is
// one of ours; a marked staging folder that nothing holds is the leftover of a killed run,
// and the next operation in its folder settles it: an unpack's commit it finds begun is
// finished first, then the folder goes. A folder without the marker is never touched.
#pragma once

#include "os/os.h"

#include <string>

namespace parcelkit {

// The bytes a staging folder adds to the paths below it: a separator and its name.
constexpr size_t kStagingPathRoom = 7;

// The name of the one work file of a pack or convert in its staging folder: one byte, so that
// its path is no longer than the result's unless the result's own name is shorter than 8.
constexpr char kStagedFileName[] = "0";

// The items a staging folder holds besides the work, all with staging names so that no entry
// can take them: the marker, which names the operation; an unpack's commit record and its
// draft.
constexpr char kMarkerName[] = ".~pk00";
constexpr char kCommitRecordName[] = ".~pk01";
constexpr char kCommitDraftName[] = ".~pk02";

// The lock file of the operation that writes into a folder; no staging folder takes its name.
constexpr char kLockName[] = ".~pkff";

// The folder a path lies in: the path up to its last separator ("/" or the platform's), "."
// for a bare name.
std::string FolderOf(const std::string& path);

// True for the name of a staging item.
bool IsStagingName(const char* name);

// Writes the marker into a new staging folder, naming what it is for (`purpose`).
bool MarkStagingFolder(const std::string& folder, const char* purpose);

// Removes a staging folder: its commit record first, since the commit is over, then the work,
// then the marker, then the folder, so that a run killed part of the way leaves a marked
// leftover.
bool RemoveStagingFolder(const std::string& folder);

// Settles the leftovers of killed runs in the folder (see above). False, with LastError
// telling why, when a begun commit could not be finished: the leftover stays for a later try.
bool SettleLeftovers(const std::string& folder);

// A staging folder made, marked with `purpose` (what the operation is, for whoever finds it)
// and held for the life of the object, and removed with everything in it when the object
// goes. Making it first settles the leftovers beside it, unless `settled` says that the caller
// did so already. `path()` is empty when it could not be made or a leftover could not be
// settled (LastError tells why).
class StagingFolder {
  public:
    StagingFolder(const std::string& parent, const char* purpose, bool settled = false);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::string& path() const { return path_; }
    // The path of an item named `name` in the staging folder.
    std::string Item(const std::string& name) const { return path_ + os::kSeparator + name; }
    // Lets the folder go without removing it: its commit record, when it has one, is left
    // for the next operation in its folder to finish.
    void Abandon();

  private:
    std::string path_;
    os::FolderHoldHandle hold_;
};

} // namespace parcelkit

// Staging: what an operation writes before it is complete. Pack, unpack, extract and convert
// each write their work into a staging folder, named ".~pk" and two lowercase hex digits,
// created exclusively in the folder where the result goes and held for as long as the
// operation runs; the work moves into place by rename only when it is complete and checked,
// and the staging folder goes with whatever is left in it. A walk never packs a staging item.
// A staging folder that nothing holds is the leftover of a killed run: the next staging
// folder made beside it removes it.
#pragma once

#include "os/os.h"

#include <string>

namespace parcelkit {

// The bytes a staging folder adds to the paths below it: a separator and its name.
constexpr size_t kStagingPathRoom = 7;

// The name of the one work file of a pack or convert in its staging folder: one byte, so that
// its path is no longer than the result's unless the result's own name is shorter than 8.
constexpr char kStagedFileName[] = "0";

// The folder a path lies in: the path up to its last separator ("/" or the platform's), "."
// for a bare name.
std::string FolderOf(const std::string& path);

// True for the name of a staging item.
bool IsStagingName(const char* name);

// A staging folder made and held for the life of the object, and removed with everything in
// it when the object goes. Making it first removes the leftovers beside it. `path()` is empty
// when it could not be made (LastError tells why).
class StagingFolder {
  public:
    explicit StagingFolder(const std::string& parent);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::string& path() const { return path_; }
    // The path of an item named `name` in the staging folder.
    std::string Item(const std::string& name) const { return path_ + os::kSeparator + name; }

  private:
    std::string path_;
    os::FolderHoldHandle hold_;
};

} // namespace parcelkit

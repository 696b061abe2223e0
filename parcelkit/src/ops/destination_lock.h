// One unpack or extract at a time per destination folder, in this process or another.
#pragma once

#include "os/os.h"

#include <string>

namespace parcelkit {

struct Operation;

// The lock of an operation on the folder it writes into, held for the life of the object:
// the lock file (kLockName) in the folder. Another operation that holds it is waited for a
// short while; then the lock is not had, and the failure is recorded in the operation:
// PARCELKIT_REASON_FOLDER_BUSY with the other operation's name, or the system's reason when
// the lock file cannot be made.
class DestinationLock {
  public:
    // `name`: what the operation is ("unpack", "extract"), for another operation to tell.
    DestinationLock(Operation& operation, const std::string& folder, const char* name);

    bool held() const { return lock_ != nullptr; }

  private:
    os::FolderLockHandle lock_;
};

} // namespace parcelkit

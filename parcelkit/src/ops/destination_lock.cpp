/*
 * Takes the lock file kLockName in an operation's destination folder for the life of the
 * DestinationLock, trying again every kStepMs while another operation holds it, and records in the
 * operation why the lock could not be had.
 */
#include "ops/destination_lock.h"

#include "core/operation.h"
#include "ops/staging.h"

namespace parcelkit {

namespace {

// How long an operation waits for another in the same folder, in steps of kStepMs.
constexpr uint32_t kWaitMs = 2000;
constexpr uint32_t kStepMs = 50;

} // namespace

DestinationLock::DestinationLock(Operation& operation, const std::string& folder,
                                 const char* name) {
    const std::string path = folder + os::kSeparator + kLockName;
    std::string other;
    for (uint32_t waited = 0;; waited += kStepMs) {
        lock_.reset(os::TryLockFolder(path.c_str(), name, &other));
        if (lock_)
            return;
        // Only a sharing violation means another holder, so any other error stops at once. With
        // steps of 50 up to 2000, the lock is tried 41 times, over about two seconds of pauses.
        if (os::LastError() != os::Error::SharingViolation || waited >= kWaitMs)
            break;
        os::Pause(kStepMs);
    }
    if (os::LastError() != os::Error::SharingViolation) {
        RecordFailure(operation, PARCELKIT_REASON_SYSTEM, folder.c_str(), nullptr, os::LastError());
        return;
    }
    Failure busy = MakeFailure(PARCELKIT_REASON_FOLDER_BUSY, folder.c_str(), nullptr);
    // The other holder's name comes from TryLockFolder; when it gave none, the text still reads
    // sensibly.
    busy.otherOperation = other.empty() ? "unpack or extract" : other;
    operation.failure.Keep(std::move(busy));
}

} // namespace parcelkit

#include "ops/staging.h"

#include "ops/folders.h"
#include "ops/unpack_commit.h"

#include <cstring>
#include <mutex>
#include <new>

namespace parcelkit {

namespace {

constexpr char kStagingPrefix[] = ".~pk";
constexpr size_t kPrefixLength = sizeof kStagingPrefix - 1;
constexpr unsigned kStagingNames = 255; // .~pk00 to .~pkfe: .~pkff is the lock file's

// A staging folder is made and then held, in two steps. Within the process, nothing may look
// for leftovers between them, or it would take a new folder for a dead one: making staging
// folders and removing leftovers take turns. Across processes the gap is a few system calls
// wide, and a folder lost in it only makes its maker try the next name.
std::mutex stagingMutex;

bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Operations that run at the same time start at different names.
unsigned Seed() {
    return unsigned(os::SystemTimeAsFileTime() / 10000);
}

// Writes the marker file at `markerPath`, naming the staging folder's purpose.
bool WriteMarker(const std::string& markerPath, const char* purpose) {
    const os::FileHandle marker =
        os::OpenOwnedFile(markerPath.c_str(), os::kWrite, os::kShareNone, os::kCreateNew, 0);
    const uint32_t length = uint32_t(std::strlen(purpose));
    uint32_t written = 0;
    return marker && os::WriteFile(marker.get(), purpose, length, &written) && written == length;
}

// True when the folder holds the marker of a staging folder.
bool IsMarked(const std::string& folder) {
    os::FindData found;
    return os::FindFirstOwned((folder + os::kSeparator + kMarkerName).c_str(), &found) &&
           !(found.attributes & os::kAttrDirectory);
}

} // namespace

bool MarkStagingFolder(const std::string& folder, const char* purpose) {
    return WriteMarker(folder + os::kSeparator + kMarkerName, purpose);
}

bool RemoveStagingFolder(const std::string& folder) {
    os::DeleteFile((folder + os::kSeparator + kCommitRecordName).c_str());
    return ClearFolder(folder.c_str(), kMarkerName);
}

std::string FolderOf(const std::string& path) {
    const size_t separator = path.find_last_of(std::string("/") + os::kSeparator);
    if (separator == std::string::npos)
        return ".";
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

bool IsStagingName(const char* name) {
    return std::strncmp(name, kStagingPrefix, kPrefixLength) == 0 &&
           IsLowerHex(name[kPrefixLength]) && IsLowerHex(name[kPrefixLength + 1]) &&
           name[kPrefixLength + 2] == '\0';
}

bool SettleLeftovers(const std::string& folder) {
    const std::lock_guard<std::mutex> lock(stagingMutex);
    os::FindData found;
    os::SearchHandle search = os::FindFirstOwned((folder + os::kSeparator + '*').c_str(), &found);
    if (!search)
        return true; // nothing to settle where nothing can be listed
    do {
        if (!IsStagingName(found.name) || (found.attributes & os::kAttrReparsePoint))
            continue;
        const std::string path = folder + os::kSeparator + found.name;
        if (!(found.attributes & os::kAttrDirectory)) {
            // A lock file that nobody holds, left by a killed run, goes as its lock is let go.
            std::string holder;
            if (std::strcmp(found.name, kLockName) == 0)
                os::FolderLockHandle(os::TryLockFolder(path.c_str(), "", &holder));
            continue;
        }
        // A running operation holds its folder; a marked one that nobody holds is a leftover,
        // held from here on so that no other operation settles it at the same time (on
        // POSIX; on Windows holds do not exclude each other, and the lock of the folder's
        // unpack or extract does).
        if (!IsMarked(path) || os::FolderInUse(path.c_str()))
            continue;
        os::FolderHoldHandle hold(os::HoldFolder(path.c_str()));
        if (!hold)
            continue;
        if (!FinishCommit(folder, path))
            return false;
        hold.reset(); // Windows removes no folder that is held
        RemoveStagingFolder(path);
    } while (os::FindNext(search.get(), &found));
    return true;
}

StagingFolder::StagingFolder(const std::string& parent, const char* purpose, bool settled) {
    static const char kHex[] = "0123456789abcdef";
    if (!settled && !SettleLeftovers(parent))
        return;
    const std::lock_guard<std::mutex> lock(stagingMutex);
    std::string path = parent + os::kSeparator + kStagingPrefix + "00";
    const size_t digits = path.size() - 2;
    // The marker's path, like every allocation, comes before the folder is made.
    std::string marker = path + os::kSeparator + kMarkerName;
    const unsigned seed = Seed();
    for (unsigned attempt = 0; attempt < kStagingNames; ++attempt) {
        const unsigned number = (seed + attempt) % kStagingNames;
        for (std::string* name : {&path, &marker}) {
            (*name)[digits] = kHex[number / 16];
            (*name)[digits + 1] = kHex[number % 16];
        }
        if (os::CreateFolder(path.c_str())) {
            // A failure or a want of memory from here on must not leave the new folder behind.
            bool marked = false;
            try {
                hold_.reset(os::HoldFolder(path.c_str()));
                marked = hold_ && WriteMarker(marker, purpose);
            } catch (...) {
                hold_.reset();
                os::DeleteFile(marker.c_str());
                os::RemoveFolder(path.c_str());
                throw;
            }
            if (marked) {
                path_.swap(path);
                return;
            }
            // The new folder goes again: one that cannot be marked ends the search.
            const bool held = hold_ != nullptr;
            const os::SystemError why = os::LastError();
            hold_.reset();
            os::DeleteFile(marker.c_str());
            os::RemoveFolder(path.c_str());
            os::RestoreLastError(why);
            if (held)
                return;
        }
        // A name in use, or a new folder that another process took for a leftover before it
        // was held: the next name. Any other failure ends the search.
        if (os::LastError() != os::Error::AlreadyExists &&
            os::LastError() != os::Error::SharingViolation &&
            os::LastError() != os::Error::FileNotFound)
            return;
    }
}

StagingFolder::~StagingFolder() {
    if (path_.empty())
        return;
    hold_.reset(); // Windows removes no folder that is held
    // Removing the folder takes a little memory. A destructor must not throw: a want of it
    // is worth a second try, and after that the folder is a leftover for the next operation.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            RemoveStagingFolder(path_);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
}

void StagingFolder::Abandon() {
    hold_.reset();
    path_.clear();
}

} // namespace parcelkit

#include "ops/staging.h"

#include "ops/folders.h"

#include <cstring>
#include <mutex>
#include <new>

namespace parcelkit {

namespace {

constexpr char kStagingPrefix[] = ".~pk";
constexpr size_t kPrefixLength = sizeof kStagingPrefix - 1;
constexpr unsigned kStagingNames = 256;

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

// Removes the staging folders in `folder` that no running operation holds.
void RemoveLeftovers(const std::string& folder) {
    os::FindData found;
    os::SearchHandle search = os::FindFirstOwned((folder + os::kSeparator + '*').c_str(), &found);
    if (!search)
        return;
    do {
        if (!IsStagingName(found.name) || !(found.attributes & os::kAttrDirectory) ||
            (found.attributes & os::kAttrReparsePoint))
            continue;
        const std::string path = folder + os::kSeparator + found.name;
        // A running operation holds its folder; one that nobody holds is a leftover.
        if (!os::FolderInUse(path.c_str()))
            ClearFolder(path.c_str());
    } while (os::FindNext(search.get(), &found));
}

} // namespace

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

StagingFolder::StagingFolder(const std::string& parent) {
    static const char kHex[] = "0123456789abcdef";
    const std::lock_guard<std::mutex> lock(stagingMutex);
    RemoveLeftovers(parent);
    std::string path = parent + os::kSeparator + kStagingPrefix + "00";
    const size_t digits = path.size() - 2;
    const unsigned seed = Seed();
    for (unsigned attempt = 0; attempt < kStagingNames; ++attempt) {
        const unsigned number = (seed + attempt) % kStagingNames;
        path[digits] = kHex[number / 16];
        path[digits + 1] = kHex[number % 16];
        if (os::CreateFolder(path.c_str())) {
            // A want of memory from here on must not leave the new folder behind.
            try {
                hold_.reset(os::HoldFolder(path.c_str()));
            } catch (...) {
                os::RemoveFolder(path.c_str());
                throw;
            }
            if (hold_) {
                path_.swap(path);
                return;
            }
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
            ClearFolder(path_.c_str());
            return;
        } catch (const std::bad_alloc&) {
        }
    }
}

} // namespace parcelkit

#include "ops/folders.h"

#include "os/os.h"

#include <cstring>
#include <string>

namespace parcelkit {

namespace {

// Removes a link found in a folder, never what it points to.
bool RemoveLink(const std::string& path, uint32_t attributes) {
    return (attributes & os::kAttrDirectory) ? os::RemoveFolder(path.c_str())
                                             : os::DeleteFile(path.c_str());
}

// Deletes what the folder holds, the file named `last` (when given) once all else is gone,
// then the folder.
bool ClearTree(const std::string& folder, const char* last = nullptr) {
    os::FindData found;
    os::SearchHandle search = os::FindFirstOwned((folder + os::kSeparator + '*').c_str(), &found);
    if (!search)
        return false;
    bool ok = true;
    do {
        if (std::strcmp(found.name, ".") == 0 || std::strcmp(found.name, "..") == 0 ||
            (last && std::strcmp(found.name, last) == 0))
            continue;
        const std::string path = folder + os::kSeparator + found.name;
        if (found.attributes & os::kAttrReparsePoint) {
            ok = RemoveLink(path, found.attributes);
        } else if (found.attributes & os::kAttrDirectory) {
            ok = ClearTree(path);
        } else {
            if (found.attributes & os::kAttrReadOnly)
                os::SetFileAttributes(path.c_str(), os::kAttrNormal);
            ok = os::DeleteFile(path.c_str());
        }
    } while (ok && os::FindNext(search.get(), &found));
    const bool finished = ok && os::LastError() == os::Error::NoMoreFiles;
    search.reset(); // Windows removes no folder that a search holds
    if (finished && last)
        os::DeleteFile((folder + os::kSeparator + last).c_str());
    return finished && os::RemoveFolder(folder.c_str());
}

} // namespace

bool ItemAt(const char* path, uint32_t* attributes) {
    os::FindData found;
    if (!os::FindFirstOwned(path, &found))
        return false;
    if (attributes)
        *attributes = found.attributes;
    return true;
}

bool IsFolder(const char* path) {
    // No listing holds a root: that it has an identity tells that it is there.
    os::FileId id;
    if (IsRoot(path))
        return os::GetPathId(path, &id);
    uint32_t attributes = 0;
    return ItemAt(path, &attributes) && (attributes & os::kAttrDirectory);
}

bool IsRoot(const std::string& path) {
    const bool separatorLast =
        !path.empty() && (path.back() == '/' || path.back() == os::kSeparator);
    return separatorLast &&
           (path.size() == 1 || (os::kWindowsNames && path.size() == 3 && path[1] == ':'));
}

std::string ParentFolder(const std::string& path) {
    const size_t separator = path.find_last_of(std::string("/") + os::kSeparator);
    if (separator == std::string::npos)
        return {};
    const std::string root = path.substr(0, separator + 1);
    return IsRoot(root) ? root : path.substr(0, separator);
}

NameRules NameRulesFor(const char* folderPath) {
    return NameRules{os::kWindowsNames, os::kWindowsNames || os::FolderIgnoresCase(folderPath)};
}

bool ClearFolder(const char* folderPath, const char* last) {
    uint32_t attributes = 0;
    if (ItemAt(folderPath, &attributes) && (attributes & os::kAttrReparsePoint))
        return RemoveLink(folderPath, attributes);
    return ClearTree(folderPath, last);
}

bool CreateFolderChain(const char* folderPath, std::string* topMade) {
    std::string prefix;
    for (const char* c = folderPath; *c; ++c) {
        // "/" separates on Windows too.
        if ((*c == os::kSeparator || *c == '/') && !prefix.empty() &&
            os::CreateFolder(prefix.c_str()) && topMade && topMade->empty())
            *topMade = prefix;
        prefix += *c;
    }
    if (os::CreateFolder(folderPath)) {
        if (topMade && topMade->empty())
            *topMade = folderPath;
        return true;
    }
    if (os::LastError() != os::Error::AlreadyExists)
        return false;
    // Something is there: a folder (or a link to one) will do, anything else will not, and
    // the last error stays the failed creation's.
    return IsFolder(folderPath);
}

void RemoveFolderChain(const std::string& folderPath, const std::string& top) {
    if (top.empty() || folderPath.compare(0, top.size(), top) != 0)
        return;
    for (std::string level = folderPath; level.size() >= top.size();
         level.resize(level.rfind(os::kSeparator))) {
        if (!os::RemoveFolder(level.c_str()) || level.size() == top.size())
            return;
    }
}

} // namespace parcelkit

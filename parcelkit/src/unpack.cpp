/*
 * Unpacks an archive into a folder in two passes. ProbeArchive settles which signatures open the
 * archive, and a first reader checks every entry name, so a name that would leave the destination
 * refuses the unpack before anything is deleted. Only then does UnpackIntoFolder clear and
 * re-create the destination and, through a second reader, extract the entries in order. It creates
 * each run of same-folder entries' parent chain once. ClearFolder and ClearTree delete depth first
 * and remove links instead of entering them. IsSafeEntryName and ComposeOutputPath turn an entry
 * name into a path under the folder, mapping both separators.
 */
#include "unpack.h"

#include "operation.h"
#include "os/os.h"
#include "reader.h"

#include <cstring>
#include <string>

namespace parcelkit {

namespace {

bool IsNameSeparator(char c) {
    return c == '/' || c == '\\';
}

// True when every entry of the open archive can be unpacked into the folder without leaving
// it. The check stops at an entry whose central header cannot be read: the unpack stops
// there too, before reaching any entry after it.
bool EntriesStayInside(ArchiveReader* archive, const char* folderPath) {
    EntryInfo count;
    // Asked with -1, GetEntry leaves the number of entries in `index`, which bounds the loop.
    GetEntry(archive, -1, &count);
    for (int32_t index = 0; index < count.index; ++index) {
        char name[kMaxPath];
        char path[kMaxPath];
        if (GetEntryName(archive, index, name) != kArchiveOk)
            return true;
        // A safe name can still be too long for kMaxPath. Refusing it here keeps the destination
        // intact, where UnpackIntoFolder would fail only after clearing it.
        if (!IsSafeEntryName(name) || !ComposeOutputPath(folderPath, name, path))
            return false;
    }
    return true;
}

// Removes a link found in a folder, never what it points to.
bool RemoveLink(const std::string& path, uint32_t attributes) {
    return (attributes & os::kAttrDirectory) ? os::RemoveFolder(path.c_str())
                                             : os::DeleteFile(path.c_str());
}

// Deletes what the folder holds, then the folder.
bool ClearTree(const std::string& folder) {
    os::FindData found;
    // The folder plus separator plus "*" lists the folder's contents, "." and ".." among them.
    os::Search* search = os::FindFirst((folder + os::kSeparator + '*').c_str(), &found);
    if (!search)
        return false;
    bool ok = true;
    do {
        if (std::strcmp(found.name, ".") == 0 || std::strcmp(found.name, "..") == 0)
            continue;
        const std::string path = folder + os::kSeparator + found.name;
        // The link test comes before the directory test: a link to a folder would otherwise be
        // entered, and what it points to would be deleted.
        if (found.attributes & os::kAttrReparsePoint) {
            ok = RemoveLink(path, found.attributes);
        } else if (found.attributes & os::kAttrDirectory) {
            ok = ClearTree(path);
        } else {
            if (found.attributes & os::kAttrReadOnly)
                os::SetFileAttributes(path.c_str(), os::kAttrNormal);
            ok = os::DeleteFile(path.c_str());
        }
    } while (ok && os::FindNext(search, &found));
    // Only a search that ran out (NoMoreFiles) counts as finished; the folder itself can then be
    // removed, which needs it empty.
    const bool finished = ok && os::LastError() == os::Error::NoMoreFiles;
    os::FindClose(search);
    return finished && os::RemoveFolder(folder.c_str());
}

} // namespace

ArchiveReader* ProbeArchive(Operation& operation, const char* archivePath, const KindInfo* kind) {
    if (kind)
        SetSignatures(operation.signatures, kind->kind);
    if (ArchiveReader* archive = OpenArchive(archivePath, operation))
        return archive;
    SetSignatures(operation.signatures, PackageKind::Pattern);
    return OpenArchive(archivePath, operation);
}

bool UnpackArchive(Operation& operation, const char* archivePath, const char* folderPath) {
    // KindOfPath gives null for an unknown extension, and ProbeArchive then keeps the operation's
    // signatures before trying the pattern ones.
    ArchiveReader* probe = ProbeArchive(operation, archivePath, KindOfPath(archivePath));
    if (!probe)
        return false;
    const bool inside = EntriesStayInside(probe, folderPath);
    // The probe is closed first; UnpackIntoFolder reopens with the signatures the probe left in
    // `operation`.
    CloseReader(probe);
    return inside && UnpackIntoFolder(operation, archivePath, folderPath);
}

bool UnpackIntoFolder(Operation& operation, const char* archivePath, const char* folderPath) {
    // The result is not checked: a destination that does not exist yet cannot be cleared, and the
    // next line creates it.
    ClearFolder(folderPath);
    os::CreateFolder(folderPath);
    ArchiveReader* archive = OpenArchive(archivePath, operation);
    if (!archive)
        return false;
    EntryInfo info;
    GetEntry(archive, -1, &info);
    const int32_t count = info.index;
    // Entries of one folder follow each other: its chain is created once for all of them.
    char parent[kMaxPath] = {};
    char created[kMaxPath] = {};
    bool ok = true;
    for (int32_t index = 0; ok && index < count; ++index) {
        char path[kMaxPath];
        ok = GetEntry(archive, index, &info) == kArchiveOk &&
             ComposeOutputPath(folderPath, info.name, path);
        if (!ok)
            break;
        std::memcpy(parent, path, sizeof parent);
        *std::strrchr(parent, os::kSeparator) = '\0';
        // Creating the same chain again is harmless, because CreateFolderChain accepts folders
        // that already exist.
        if (std::strcmp(parent, created) != 0) {
            CreateFolderChain(parent);
            std::memcpy(created, parent, sizeof created);
        }
        const ArchiveResult result = ExtractEntry(archive, index, path);
        // kArchiveOpenFailed marks an entry whose file could not be created; it is skipped and the
        // loop goes on.
        ok = result == kArchiveOk || result == kArchiveOpenFailed;
    }
    CloseReader(archive);
    return ok;
}

bool ClearFolder(const char* folderPath) {
    os::FindData found;
    // Without a wildcard the search reports the folder's own attributes, so a folder that is
    // itself a link is removed as one.
    if (os::Search* search = os::FindFirst(folderPath, &found)) {
        os::FindClose(search);
        if (found.attributes & os::kAttrReparsePoint)
            return RemoveLink(folderPath, found.attributes);
    }
    return ClearTree(folderPath);
}

bool CreateFolderChain(const char* folderPath) {
    std::string prefix;
    for (const char* c = folderPath; *c; ++c) {
        if (*c == os::kSeparator && !prefix.empty())
            os::CreateFolder(prefix.c_str());
        prefix += *c;
    }
    return os::CreateFolder(folderPath) || os::LastError() == os::Error::AlreadyExists;
}

bool IsSafeEntryName(const char* name) {
    // A colon could name a drive.
    if (IsNameSeparator(name[0]) || std::strchr(name, ':'))
        return false;
    const char* component = name;
    for (const char* c = name;; ++c) {
        if (*c == '\0' || IsNameSeparator(*c)) {
            // Only a component that is exactly ".." is refused: "a/../b" fails, while "..a", "a.."
            // and empty components as in "a//b" pass.
            if (c - component == 2 && component[0] == '.' && component[1] == '.')
                return false;
            if (*c == '\0')
                return true;
            component = c + 1;
        }
    }
}

bool ComposeOutputPath(const char* folderPath, const char* name, char (&path)[kMaxPath]) {
    const size_t folderLength = std::strlen(folderPath);
    const size_t nameLength = std::strlen(name);
    // One byte for the separator, and `>=` leaves room for the terminating NUL.
    if (folderLength + 1 + nameLength >= kMaxPath)
        return false;
    std::memcpy(path, folderPath, folderLength);
    path[folderLength] = os::kSeparator;
    char* out = path + folderLength + 1;
    // `<=` copies the name's NUL as well.
    for (size_t i = 0; i <= nameLength; ++i)
        out[i] = IsNameSeparator(name[i]) ? os::kSeparator : name[i];
    return true;
}

} // namespace parcelkit

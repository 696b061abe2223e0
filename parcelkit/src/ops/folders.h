// Folders as the unpack and the staging see them: made with every level above, and removed
// with everything in them, links never followed.
#pragma once

#include "format/entry_names.h"

#include <cstdint>
#include <string>

namespace parcelkit {

// Whether anything is at exactly this path, a link too (also one that leads nowhere);
// `attributes`, when given, receives its os::FindData attributes.
bool ItemAt(const char* path, uint32_t* attributes = nullptr);

// True when a folder, or a link to one, is at the path.
bool IsFolder(const char* path);

// True for the root of a file system as a path names it: "/", and on Windows "C:\".
bool IsRoot(const std::string& path);

// The folder that holds the path's last item: the path before its last separator, a root
// with its separator ("/", "C:\"); empty for a bare name.
std::string ParentFolder(const std::string& path);

// The name rules of this system for the folder at `folderPath`: Windows everywhere on Windows;
// on POSIX none of them, and case ignored when the folder's file system ignores it.
NameRules NameRulesFor(const char* folderPath);

// Deletes the folder and everything in it; read-only files are made writable first. Links
// are never followed: a link, also the folder itself, is removed as a link. The file named
// `last` in the folder, when given, goes after everything else in it.
bool ClearFolder(const char* folderPath, const char* last = nullptr);

// Creates the folder and the folders above it; true when it is a folder afterwards.
// `topMade`, when given and empty, receives the highest folder the call made, if any.
bool CreateFolderChain(const char* folderPath, std::string* topMade = nullptr);

// Removes the folder and the folders above it up to `top` (made by CreateFolderChain), each
// only while it is empty.
void RemoveFolderChain(const std::string& folderPath, const std::string& top);

} // namespace parcelkit

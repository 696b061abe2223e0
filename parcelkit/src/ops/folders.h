// Folders as the unpack and the staging see them: made with every level above, and removed
// with everything in them, links never followed.
#pragma once

namespace parcelkit {

// Deletes the folder and everything in it; read-only files are made writable first. Links
// are never followed: a link, also the folder itself, is removed as a link.
bool ClearFolder(const char* folderPath);

// Creates the folder and the folders above it; true when it is a folder afterwards.
bool CreateFolderChain(const char* folderPath);

} // namespace parcelkit

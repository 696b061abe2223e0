// The pack operation: one folder tree into one package archive.
#pragma once

#include "archive.h"

namespace parcelkit {

// Packs the folder tree into the archive: sets the signatures from the archive's extension
// (".pat", ".rel", ".pkg"; any other leaves them as they are), writes a new archive beside
// the old one with an entry for every folder and file below the folder, depth-first and
// pre-order in the order the file system lists them, and moves it over the old archive once
// it is complete. True when the whole tree went in and the archive took the old one's place;
// on false the old archive is as it was and no new file is left. The old archive and the
// new one are never packed, also where they lie inside the folder. Both paths are absolute.
bool PackFolder(const char* archivePath, const char* folderPath);

// Adds the entries of the folder in the walk's source path buffer, under the name in its
// entry name buffer, and of every folder below it. PackFolder fills the buffers first.
bool WalkFolder(ArchiveHandle* handle);

} // namespace parcelkit

// The pack operation: one folder tree into one package archive.
#pragma once

#include "archive.h"

namespace parcelkit {

// Packs the folder tree into the archive: sets the signatures from the archive's extension
// (".pat", ".rel", ".pkg"; any other leaves them as they are), creates the archive, adds
// an entry for every folder and file below the folder, depth-first and pre-order in the
// order the file system lists them, and closes the archive. True when the whole tree went
// in and the archive was closed properly. Both paths are absolute.
bool PackFolder(const char* archivePath, const char* folderPath);

class EntrySink;

// Sends the entries of the folder in the walk's source path buffer, under the name in its
// entry name buffer, and of every folder below it, to the sink. PackFolder fills the buffers
// first.
bool WalkFolder(EntrySink& sink);

} // namespace parcelkit

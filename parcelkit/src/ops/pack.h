// The pack operation: one folder tree into one package archive.
#pragma once

#include "core/archive_result.h"
#include "core/operation.h"
#include "format/format.h"
#include "os/os.h"

#include <vector>

namespace parcelkit {

class WalkSink;

// Packs the folder tree into the archive: sets the operation's signatures from the archive's
// extension (".pat", ".rel", ".pkg"; any other leaves them as they are), writes a new archive
// beside the old one with an entry for every folder and file below the folder, depth-first
// and pre-order in the order the file system lists them, and moves it over the old archive
// once it is complete. True when the whole tree went in and the archive took the old one's
// place; on false the old archive is as it was and no new file is left. The old archive and
// the new one are never packed, also where they lie inside the folder. Both paths are
// absolute.
bool PackFolder(Operation& operation, const char* archivePath, const char* folderPath);

// The state of one walk: the absolute path of the item being visited, the name it is stored
// under ("\" or "/" between components), the folders on the way down to it and the pack's own
// files.
struct Walk {
    const Settings& settings; // the cancel flag and the filter the walk follows
    Outcome& outcome;         // where the walk records its own failures
    WalkSink& sink;           // where its entries go
    char sourcePath[os::kMaxHostPath] = {};
    char entryName[kMaxPath] = {};
    // The folders above the current one: a folder that is one of them (reached through a
    // link) would be walked forever, so it fails the walk.
    std::vector<os::FileId> ancestors;
    // The files the pack itself writes or replaces, which the walk leaves out: each by its
    // last path component and its identity.
    struct OwnFile {
        const char* name;
        os::FileId id;
    };
    OwnFile own[2] = {};
    size_t ownCount = 0;
};

// Sends the entries of the folder in the walk's source path, under the name in its entry name
// buffer, and of every folder below it, to the walk's sink. PackFolder fills the walk first.
bool WalkFolder(Walk& walk);

} // namespace parcelkit

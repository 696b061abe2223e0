// The unpack operation: unpacks a whole archive into a cleared destination folder.
#pragma once

#include "archive.h"
#include "format.h"

namespace parcelkit {

struct Operation;

// Chooses the operation's signatures from the archive's extension (trying the pattern signatures
// when the archive does not open with them), makes sure every entry name stays inside the
// destination, then unpacks. True when every entry was extracted or skipped; the
// destination is untouched when the archive cannot be opened or holds a name that would
// leave it.
bool UnpackArchive(Operation& operation, const char* archivePath, const char* folderPath);

// Opens the archive with the signatures of `kind` (null: the operation's signatures as they
// are), or, when it does not open with them, with the pattern signatures: the choice of every
// unpack. The operation keeps the signatures that opened it. Null when neither opens it.
ArchiveReader* ProbeArchive(Operation& operation, const char* archivePath, const KindInfo* kind);

// Clears and re-creates the folder and extracts every entry below it, creating the folders
// the names call for, with the operation's signatures. An entry whose file cannot be created
// is skipped; any other failure stops the unpack with false.
bool UnpackIntoFolder(Operation& operation, const char* archivePath, const char* folderPath);

// Deletes the folder and everything in it; read-only files are made writable first. Links
// are never followed: a link, also the folder itself, is removed as a link.
bool ClearFolder(const char* folderPath);

// Creates the folder and the folders above it; true when it exists afterwards.
bool CreateFolderChain(const char* folderPath);

// True when the entry name ("/" or "\" between components) names a place inside the folder
// it is unpacked into: no leading separator, no ".." component, no colon.
bool IsSafeEntryName(const char* name);

// The output path of an entry: the folder, the platform separator and the name, with every
// "/" and "\" of the name turned into the platform separator. False when it does not fit.
bool ComposeOutputPath(const char* folderPath, const char* name, char (&path)[kMaxPath]);

} // namespace parcelkit

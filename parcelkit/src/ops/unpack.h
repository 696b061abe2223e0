// The unpack operation: unpacks a whole archive into a cleared destination folder.
#pragma once

#include "core/archive_result.h"
#include "format/format.h"
#include "ops/folders.h"
#include "os/os.h"

namespace parcelkit {

struct Operation;

// Chooses the operation's signatures from the archive's extension (trying the fallback kind's
// signatures when the archive does not open with them), reads and checks the whole archive
// as the extraction will (every header, every entry's method, encryption, sizes and name),
// makes sure the archive does not lie inside the destination, then unpacks. True when every
// entry arrived, or was skipped because another program holds its file. The destination is
// untouched when the archive cannot be opened, fails a check, or lies inside it.
bool UnpackArchive(Operation& operation, const char* archivePath, const char* folderPath);

// The same with the signatures of `kind` tried first (null: the operation's signatures as they
// are), whatever the archive's name: the unpack of a wrapped file's unwrapped copy, whose kind
// is the wrapped file's payload kind.
bool UnpackArchiveAs(Operation& operation, const char* archivePath, const char* folderPath,
                     const KindInfo* kind);

// True when the file at `archivePath` does not lie in the folder or below it (compared by
// identity, through links too); else records why and returns false.
bool OutsideDestination(Operation& operation, const char* archivePath, const char* folderPath);

// Opens the archive with the signatures of `kind` (null: the operation's signatures as they
// are), or, when it does not open with them, with the fallback kind's signatures: the choice
// of every unpack. The operation keeps the signatures that opened it. Null when neither opens it.
ArchiveReader* ProbeArchive(Operation& operation, const char* archivePath, const KindInfo* kind);

// The output path of an entry: the folder, the platform separator and the name, with every
// "/" and "\" of the name turned into the platform separator. False when it does not fit.
bool ComposeOutputPath(const char* folderPath, const char* name, char (&path)[os::kMaxHostPath]);

} // namespace parcelkit

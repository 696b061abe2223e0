// Opening an archive for reading the way an unpack of it reads it, for listing and testing.
#pragma once

#include "core/archive_result.h"
#include "format/format.h"

namespace parcelkit {

struct Operation;

// The kind whose signatures an unpack of the archive tries first: the payload kind for a
// wrapped file, else the kind of the extension (null for another extension). The fallback
// kind's signatures are always tried second.
const KindInfo* KindAsUnpacked(const char* archivePath);

// Opens the archive for reading as an unpack of it reads it, writing nothing and asking for
// no write access: a wrapped file with the signatures of its payload kind, any other archive
// with those of its extension, and both with the fallback kind's signatures second. Null
// when the unpack could not open it either.
ArchiveReader* OpenArchiveAsUnpacked(Operation& operation, const char* archivePath);

} // namespace parcelkit

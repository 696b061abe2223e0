// Opening an archive for reading the way an unpack of it reads it, for listing and testing.
#pragma once

#include "archive.h"

namespace parcelkit {

struct Operation;

// Opens the archive for reading as an unpack of it reads it, writing nothing and asking for
// no write access: a wrapped package with the signatures of its unwrapped copy, any other
// archive with those of its extension, and both with the pattern signatures second. Null
// when the unpack could not open it either.
ArchiveReader* OpenArchiveAsUnpacked(Operation& operation, const char* archivePath);

} // namespace parcelkit

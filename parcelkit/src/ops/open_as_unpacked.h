// Opening an archive for reading the way an unpack of it reads it, for listing and testing.
#pragma once

#include "core/archive_result.h"
#include "format/format.h"

namespace parcelkit {

struct Operation;
class ByteSource;

// The kind whose signatures an unpack of the archive tries first: the payload kind for a
// wrapped file, else the kind of the extension (null for another extension). The fallback
// kind's signatures are always tried second.
const KindInfo* KindAsUnpacked(const char* archivePath);

// Opens the archive for reading as an unpack of it reads it, writing nothing and asking for
// no write access: a wrapped file with the signatures of its payload kind, any other archive
// with those of its extension, and both with the fallback kind's signatures second. Null
// when the unpack could not open it either, or would refuse it because its central directory
// does not hold the end record's count of headers (recorded in the operation).
ArchiveReader* OpenArchiveAsUnpacked(Operation& operation, const char* archivePath);

// Opens the archive in the `size` bytes of the source as an unpack would read a file of
// `kind` (a PackageKind's number, or 0: every kind in turn by number): the payload kind's
// signatures first when the bytes begin with a wrapper header and the kind may be wrapped,
// then the kind's own, and the fallback kind's last. Null when none of them reads it.
ArchiveReader* OpenSourceAsUnpacked(Operation& operation, ByteSource& source, uint64_t size,
                                    int kind);

} // namespace parcelkit

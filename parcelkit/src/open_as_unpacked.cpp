#include "open_as_unpacked.h"

#include "format.h"
#include "unpack.h"
#include "wrapper.h"

namespace parcelkit {

ArchiveReader* OpenArchiveAsUnpacked(Operation& operation, const char* archivePath) {
    const KindInfo* kind = KindOfPath(archivePath);
    // The reader steps over the wrapper header as over any leading bytes: the archive behind
    // it is read in place, with the signatures that the scratch file's name chooses for its
    // unwrapped copy.
    if (kind && kind->kind == PackageKind::Package && IsWrappedPackage(archivePath))
        kind = KindOfPath(kScratchFileName);
    return ProbeArchive(operation, archivePath, kind);
}

} // namespace parcelkit

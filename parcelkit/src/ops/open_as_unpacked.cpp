#include "ops/open_as_unpacked.h"

#include "format/format.h"
#include "ops/unpack.h"
#include "ops/wrapper.h"

namespace parcelkit {

const KindInfo* KindAsUnpacked(const char* archivePath) {
    const KindInfo* kind = KindOfPath(archivePath);
    if (kind && kind->wrapped && IsWrappedPackage(archivePath))
        return &PayloadKind(*kind);
    return kind;
}

ArchiveReader* OpenArchiveAsUnpacked(Operation& operation, const char* archivePath) {
    // The reader steps over the wrapper header as over any leading bytes: the archive behind
    // it is read in place, with the signatures of the kind's payload.
    return ProbeArchive(operation, archivePath, KindAsUnpacked(archivePath));
}

} // namespace parcelkit

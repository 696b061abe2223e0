#include "ops/open_as_unpacked.h"

#include "format/format.h"
#include "ops/unpack.h"
#include "ops/wrapper.h"
#include "read/reader.h"

namespace parcelkit {

const KindInfo* KindAsUnpacked(const char* archivePath) {
    const KindInfo* kind = KindOfPath(archivePath);
    if (kind && kind->kind == PackageKind::Package && IsWrappedPackage(archivePath))
        return KindOfPath(kScratchFileName);
    return kind;
}

ArchiveReader* OpenArchiveAsUnpacked(Operation& operation, const char* archivePath) {
    // The reader steps over the wrapper header as over any leading bytes: the archive behind
    // it is read in place, with the signatures that the scratch file's name chooses for its
    // unwrapped copy.
    ArchiveReader* archive = ProbeArchive(operation, archivePath, KindAsUnpacked(archivePath));
    if (!archive)
        return nullptr;
    // An unpack refuses an archive whose end record miscounts its entries: so does every
    // reader, which would otherwise show fewer entries than the archive holds.
    EntryCheck check;
    if (CheckDirectory(archive, &check) == kArchiveOk)
        return archive;
    RecordFailure(operation, check.reason, archivePath, nullptr, 0, check.value);
    CloseReader(archive);
    return nullptr;
}

} // namespace parcelkit

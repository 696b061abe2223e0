#include "ops/open_as_unpacked.h"

#include "format/format.h"
#include "format/read_window.h"
#include "ops/unpack.h"
#include "ops/wrapper.h"
#include "read/reader.h"

#include <vector>

namespace parcelkit {

const KindInfo* KindAsUnpacked(const char* archivePath) {
    const KindInfo* kind = KindOfPath(archivePath);
    if (kind && kind->wrapped && IsWrappedPackage(archivePath))
        return &PayloadKind(*kind);
    return kind;
}

namespace {

// An unpack refuses an archive whose end record miscounts its entries: so does every reader,
// which would otherwise show fewer entries than the archive holds.
ArchiveReader* WithCheckedDirectory(Operation& operation, ArchiveReader* archive,
                                    const char* archivePath) {
    if (!archive)
        return nullptr;
    Failure check;
    if (CheckDirectory(archive, &check) == kArchiveOk)
        return archive;
    check.path = archivePath ? archivePath : "";
    operation.failure.Keep(std::move(check));
    CloseReader(archive);
    return nullptr;
}

} // namespace

ArchiveReader* OpenArchiveAsUnpacked(Operation& operation, const char* archivePath) {
    // The reader steps over the wrapper header as over any leading bytes: the archive behind
    // it is read in place, with the signatures of the kind's payload.
    return WithCheckedDirectory(
        operation, ProbeArchive(operation, archivePath, KindAsUnpacked(archivePath)), archivePath);
}

ArchiveReader* OpenSourceAsUnpacked(Operation& operation, ByteSource& source, uint64_t size,
                                    int kind) {
    const KindInfo* asked = kind ? KindByNumber(kind) : nullptr;
    std::vector<PackageKind> kinds;
    uint8_t header[kWrapperHeaderSize] = {};
    uint32_t read = 0;
    const bool wrapped =
        source.ReadAt(0, header, sizeof header, &read) && IsWrapperHeader(header, read);
    for (size_t index = 0; const KindInfo* info = KindInNumberOrder(index); ++index) {
        if (wrapped && info->wrapped && (!asked || asked == info))
            kinds.push_back(PayloadKind(*info).kind);
    }
    for (size_t index = 0; const KindInfo* info = KindInNumberOrder(index); ++index) {
        if (asked ? asked == info : !info->fallback)
            kinds.push_back(info->kind);
    }
    kinds.push_back(FallbackKind().kind);
    for (const PackageKind tried : kinds) {
        SetSignatures(operation.signatures, tried);
        if (ArchiveReader* archive = OpenArchiveFrom(source, size, operation))
            return WithCheckedDirectory(operation, archive, nullptr);
        if (operation.failure.reason == PARCELKIT_REASON_OUT_OF_MEMORY)
            break;
    }
    return nullptr;
}

} // namespace parcelkit

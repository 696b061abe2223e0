// DoZipOrUnZip: resolves the paths, checks the request in a fixed order and hands the work to
// the pack or unpack operation, unwrapping a wrapped package first.
#include "entry.h"

#include "format.h"
#include "operation.h"
#include "os/os.h"
#include "pack.h"
#include "parcelkit.h"
#include "unpack.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace parcelkit {

namespace {

constexpr uint32_t kWrapperSize = 512;
constexpr uint32_t kCopyPieceSize = 102400;
constexpr char kWrapperTag[] = "ZELKOR";

// `first` followed by `second` in `out`; false when they do not fit.
bool Concatenate(const char* first, const char* second, char (&out)[kMaxPath]) {
    const size_t firstLength = std::strlen(first);
    const size_t secondLength = std::strlen(second);
    if (firstLength + secondLength >= kMaxPath)
        return false;
    std::memcpy(out, first, firstLength);
    std::memcpy(out + firstLength, second, secondLength + 1);
    return true;
}

// The current directory followed by the separator; false when it cannot be had or does not
// fit.
bool BaseFolder(char (&base)[kMaxPath]) {
    const uint32_t length = os::GetCurrentFolder(base, kMaxPath);
    if (length == 0 || length + 1 >= kMaxPath)
        return false;
    base[length] = os::kSeparator;
    base[length + 1] = '\0';
    return true;
}

// An absolute path as it stands, a relative one after the base folder; no path at all does
// not resolve.
bool ResolvePath(const char* base, const char* path, char (&out)[kMaxPath]) {
    if (!path)
        return false;
    if (os::IsAbsolutePath(path))
        return Concatenate("", path, out);
    return base && Concatenate(base, path, out);
}

// True when a file or folder exists at exactly this path.
bool Exists(const char* path) {
    os::FindData found;
    os::Search* search = os::FindFirst(path, &found);
    if (!search)
        return false;
    os::FindClose(search);
    return true;
}

// The wrapper header, taken as a NUL-terminated string, spells the tag in any case.
bool HasWrapperTag(const uint8_t (&header)[kWrapperSize]) {
    for (size_t i = 0; i < sizeof kWrapperTag; ++i) {
        uint8_t c = header[i];
        if (c >= 'a' && c <= 'z')
            c = uint8_t(c - 'a' + 'A');
        if (c != uint8_t(kWrapperTag[i]))
            return false;
    }
    return true;
}

// Reads the package's first 512 bytes (fewer when it is shorter; *headerRead tells how many)
// and tells whether they are a wrapper header.
bool ReadWrapperHeader(os::File* package, uint32_t* headerRead) {
    uint8_t header[kWrapperSize] = {};
    return os::ReadFile(package, header, kWrapperSize, headerRead) && HasWrapperTag(header);
}

// True when an unpack of the package would unwrap it: the file opens as UnwrapPackage opens
// it and begins with a wrapper header.
bool IsWrappedPackage(const char* packagePath) {
    os::File* package = os::OpenFile(packagePath, os::kReadWrite, os::kShareNone, os::kOpenExisting,
                                     os::kAttrNormal);
    if (!package)
        return false;
    uint32_t headerRead = 0;
    const bool wrapped = ReadWrapperHeader(package, &headerRead);
    os::CloseFile(package);
    return wrapped;
}

UnwrapOutcome CopyPayload(os::File* package, os::File* scratch) {
    uint64_t size = 0;
    uint32_t headerRead = 0;
    if (!os::GetFileSize(package, &size) || !ReadWrapperHeader(package, &headerRead))
        return UnwrapOutcome::NotWrapped;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyPieceSize]);
    if (!buffer)
        return UnwrapOutcome::CopyFailed;
    for (uint64_t left = size - headerRead; left > 0;) {
        const uint32_t piece = uint32_t(std::min<uint64_t>(left, kCopyPieceSize));
        uint32_t read = 0;
        uint32_t written = 0;
        if (!os::ReadFile(package, buffer.get(), piece, &read) || read != piece ||
            !os::WriteFile(scratch, buffer.get(), piece, &written) || written != piece)
            return UnwrapOutcome::CopyFailed;
        left -= piece;
    }
    return UnwrapOutcome::Unwrapped;
}

int32_t Unpack(Operation& operation, int kind, const char* base, const char* archive,
               const char* folder) {
    if (kind != int(PackageKind::Package))
        return UnpackArchive(operation, archive, folder) ? kResultOk : kResultFailed;
    char scratch[kMaxPath];
    if (!base || !Concatenate(base, kScratchFileName, scratch))
        return kResultFailed;
    const UnwrapOutcome outcome = UnwrapPackage(archive, scratch);
    if (outcome == UnwrapOutcome::NotWrapped) {
        os::DeleteFile(scratch);
        return UnpackArchive(operation, archive, folder) ? kResultOk : kResultFailed;
    }
    const bool unpacked =
        outcome == UnwrapOutcome::Unwrapped && UnpackArchive(operation, scratch, folder);
    os::DeleteFile(scratch);
    return unpacked ? kResultOk : kResultFailed;
}

} // namespace

UnwrapOutcome UnwrapPackage(const char* packagePath, const char* scratchPath) {
    os::DeleteFile(scratchPath);
    os::File* scratch = os::OpenFile(scratchPath, os::kReadWrite, os::kShareNone, os::kOpenAlways,
                                     os::kAttrNormal | os::kFlagWriteThrough);
    if (!scratch)
        return UnwrapOutcome::NotWrapped;
    os::File* package = os::OpenFile(packagePath, os::kReadWrite, os::kShareNone, os::kOpenExisting,
                                     os::kAttrNormal);
    if (!package) {
        os::CloseFile(scratch);
        return UnwrapOutcome::NotWrapped;
    }
    const UnwrapOutcome outcome = CopyPayload(package, scratch);
    os::CloseFile(package);
    os::CloseFile(scratch);
    return outcome;
}

ArchiveReader* OpenArchiveAsUnpacked(Operation& operation, const char* archivePath) {
    const KindInfo* kind = KindOfPath(archivePath);
    // The reader steps over the wrapper header as over any leading bytes: the archive behind
    // it is read in place, with the signatures that the scratch file's name chooses for its
    // unwrapped copy.
    if (kind && kind->kind == PackageKind::Package && IsWrappedPackage(archivePath))
        kind = KindOfPath(kScratchFileName);
    return ProbeArchive(operation, archivePath, kind);
}

int32_t RunRequest(Operation& op, int operation, int kind, const char* folderPath,
                   const char* archivePath) {
    char baseBuffer[kMaxPath];
    const char* base = BaseFolder(baseBuffer) ? baseBuffer : nullptr;
    if (operation != PARCELKIT_PACK && operation != PARCELKIT_UNPACK)
        return kResultBadOperation;
    const KindInfo* requested = KindByNumber(kind);
    if (!requested)
        return kResultBadKind;
    char archive[kMaxPath];
    char folder[kMaxPath];
    if (!ResolvePath(base, archivePath, archive) || !ResolvePath(base, folderPath, folder))
        return kResultFailed;
    const KindInfo* named = KindOfPath(archive);
    if (!named)
        return kResultBadExtension;
    if (operation == PARCELKIT_UNPACK && !Exists(archive))
        return kResultArchiveMissing;
    if (operation == PARCELKIT_PACK && !Exists(folder))
        return kResultFolderMissing;
    if (named != requested)
        return kResultKindMismatch;
    if (operation == PARCELKIT_PACK) {
        return PackFolder(op, archive, folder) ? kResultOk : kResultFailed;
    }
    return Unpack(op, kind, base, archive, folder);
}

} // namespace parcelkit

extern "C" int DoZipOrUnZip(int operation, int kind, const char* folderPath,
                            const char* archivePath) {
    parcelkit::Operation op;
    return parcelkit::RunRequest(op, operation, kind, folderPath, archivePath);
}

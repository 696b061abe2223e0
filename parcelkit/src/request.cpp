#include "request.h"

#include "entry.h"
#include "os/os.h"
#include "parcelkit.h"

#include <cstring>

namespace parcelkit {

namespace {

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
    if (length == 0 || length + 1 >= kMaxPath) {
        base[0] = '\0';
        return false;
    }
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
    return os::FindFirstOwned(path, &found) != nullptr;
}

} // namespace

int32_t CheckRequest(int operation, int kind, const char* folderPath, const char* archivePath,
                     Request* request) {
    const char* base = BaseFolder(request->base) ? request->base : nullptr;
    if (operation != PARCELKIT_PACK && operation != PARCELKIT_UNPACK)
        return kResultBadOperation;
    const KindInfo* requested = KindByNumber(kind);
    if (!requested)
        return kResultBadKind;
    if (!ResolvePath(base, archivePath, request->archive) ||
        !ResolvePath(base, folderPath, request->folder))
        return kResultFailed;
    const KindInfo* named = KindOfPath(request->archive);
    if (!named)
        return kResultBadExtension;
    if (operation == PARCELKIT_UNPACK && !Exists(request->archive))
        return kResultArchiveMissing;
    if (operation == PARCELKIT_PACK && !Exists(request->folder))
        return kResultFolderMissing;
    if (named != requested)
        return kResultKindMismatch;
    request->kind = requested;
    return kResultOk;
}

} // namespace parcelkit

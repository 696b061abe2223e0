#include "api/request.h"

#include "api/run_request.h"
#include "ops/folders.h"
#include "os/os.h"
#include "parcelkit.h"

#include <cstring>

namespace parcelkit {

namespace {

// The current directory followed by the separator; false when it cannot be had or does not
// fit.
bool BaseFolder(char (&base)[os::kMaxHostPath]) {
    const uint32_t length = os::GetCurrentFolder(base, os::kMaxHostPath);
    if (length == 0 || length + 1 >= os::kMaxHostPath) {
        base[0] = '\0';
        return false;
    }
    base[length] = os::kSeparator;
    base[length + 1] = '\0';
    return true;
}

// The absolute form of the path (see os::AbsolutePath); no path at all does not resolve.
bool ResolvePath(const char* base, const char* path, char (&out)[os::kMaxHostPath]) {
    return path && os::AbsolutePath(base, path, out, os::kMaxHostPath);
}

} // namespace

int32_t CheckRequest(int direction, int kind, const char* folderPath, const char* archivePath,
                     Request* request) {
    const char* base = BaseFolder(request->base) ? request->base : nullptr;
    if (direction != PARCELKIT_PACK && direction != PARCELKIT_UNPACK)
        return kResultBadOperation;
    const KindInfo* requested = KindByNumber(kind);
    if (!requested)
        return kResultBadKind;
    // An empty path is a mistake, never the current directory: an archive path without an
    // extension, a folder to pack that is none, else no path at all.
    if (archivePath && !*archivePath)
        return kResultBadExtension;
    if (folderPath && !*folderPath)
        return direction == PARCELKIT_PACK ? kResultFolderMissing : kResultFailed;
    if (!ResolvePath(base, archivePath, request->archive) ||
        !ResolvePath(base, folderPath, request->folder))
        return kResultFailed;
    const KindInfo* named = KindOfPath(request->archive);
    if (!named)
        return kResultBadExtension;
    if (direction == PARCELKIT_UNPACK && !ItemAt(request->archive))
        return kResultArchiveMissing;
    if (direction == PARCELKIT_PACK && !IsFolder(request->folder))
        return kResultFolderMissing;
    if (named != requested)
        return kResultKindMismatch;
    request->kind = requested;
    return kResultOk;
}

} // namespace parcelkit

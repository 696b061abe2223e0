// DoZipOrUnZip: checks the request and hands the work to the pack or unpack operation,
// unwrapping a wrapped package first.
#include "api/run_request.h"

#include "api/request.h"
#include "core/operation.h"
#include "format/format.h"
#include "ops/pack.h"
#include "ops/unpack.h"
#include "ops/wrapper.h"
#include "os/os.h"
#include "parcelkit.h"

namespace parcelkit {

namespace {

int32_t CodeOf(bool succeeded) {
    return succeeded ? kResultOk : kResultFailed;
}

int32_t Unpack(Operation& operation, const Request& request, WrappedPackage wrapped) {
    if (!request.kind->wrapped || wrapped == WrappedPackage::ReadInPlace)
        return CodeOf(UnpackArchive(operation, request.archive, request.folder));
    // The unpack reads a scratch copy: the package itself must not lie in the destination
    // either, or clearing it would lose the package.
    if (!OutsideDestination(operation, request.archive, request.folder))
        return kResultFailed;
    ScratchCopy scratch;
    const char* base = request.base[0] ? request.base : nullptr;
    switch (UnwrapPackage(operation, request.archive, base, &scratch)) {
    case UnwrapOutcome::NotWrapped:
        return CodeOf(UnpackArchive(operation, request.archive, request.folder));
    case UnwrapOutcome::Unwrapped:
        return CodeOf(UnpackArchiveAs(operation, scratch.path().c_str(), request.folder,
                                      &PayloadKind(*request.kind)));
    case UnwrapOutcome::CopyFailed:
        break;
    }
    return kResultFailed;
}

} // namespace

int32_t RunRequest(Operation& operation, int direction, int kind, const char* folderPath,
                   const char* archivePath, WrappedPackage wrapped) {
    Request request;
    if (const int32_t code = CheckRequest(direction, kind, folderPath, archivePath, &request))
        return code;
    if (direction == PARCELKIT_PACK)
        return CodeOf(PackFolder(operation, request.archive, request.folder));
    return Unpack(operation, request, wrapped);
}

} // namespace parcelkit

extern "C" int DoZipOrUnZip(int operation, int kind, const char* folderPath,
                            const char* archivePath) {
    // No exception leaves the library: memory that cannot be had, above all, fails the call
    // like any other failure. What the call held is released on the way out.
    try {
        parcelkit::Operation op;
        return parcelkit::RunRequest(op, operation, kind, folderPath, archivePath);
    } catch (...) {
        return parcelkit::kResultFailed;
    }
}

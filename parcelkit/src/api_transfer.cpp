// parcelkit_pack and parcelkit_unpack: the work of DoZipOrUnZip with the caller's options and a
// failure record.
#include "api_support.h"

#include "diagnosis.h"
#include "display_text.h"
#include "entry.h"
#include "request.h"

namespace parcelkit::api {

namespace {

int Transfer(int operationCode, const char* folder, const char* archive,
             const parcelkit_options* options, parcelkit_failure* failure) {
    Clear(failure);
    parcelkit_options settings;
    if (!folder || !archive || !ReadOptions(options, &settings)) {
        Record(failure, PARCELKIT_REASON_BAD_ARGUMENT,
               "a path is null or the options' size is too small");
        return kResultFailed;
    }
    const int kind = KindFor(settings, archive);
    Operation operation;
    ProgressBridge bridge(settings);
    Configure(operation, settings, bridge);
    // The request's checks first, so that their failures get their own reasons; the work
    // checks them again as DoZipOrUnZip does.
    Request request;
    if (const int code = CheckRequest(operationCode, kind, folder, archive, &request)) {
        RecordRequestCode(failure, code, archive, folder, kind);
        return code;
    }
    const int code = RunRequest(operation, operationCode, kind, folder, archive);
    if (failure)
        failure->held = operation.heldFiles;
    if (code == kResultOk)
        return code;
    if (code != kResultFailed) { // the paths changed between the two checks
        RecordRequestCode(failure, code, archive, folder, kind);
        return code;
    }
    const bool pack = operationCode == PARCELKIT_PACK;
    const std::string what =
        (pack ? Quoted(folder) + " could not be packed into " + Quoted(archive)
              : Quoted(archive) + " could not be unpacked into " + Quoted(folder)) +
        ": ";
    // The archive's own problems are named best by the look at all its records.
    if (!pack && !IsWorkFailure(operation.failure.reason)) {
        const ArchiveFinding finding = DiagnoseArchive(archive);
        if (finding.issue != ArchiveIssue::None)
            RecordFinding(failure, finding, what);
    }
    if (operation.failure.reason != FailureReason::None)
        RecordOperation(failure, operation.failure, what);
    Record(failure, PARCELKIT_REASON_DAMAGED,
           what + (pack ? "a file or folder could not be read, or the archive could not be written"
                        : "it is not a readable archive of its kind"));
    return code;
}

} // namespace

} // namespace parcelkit::api

extern "C" int parcelkit_pack(const char* folder, const char* archive,
                              const parcelkit_options* options, parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure,
                   [&] { return Transfer(PARCELKIT_PACK, folder, archive, options, failure); });
}

extern "C" int parcelkit_unpack(const char* archive, const char* folder,
                                const parcelkit_options* options, parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure,
                   [&] { return Transfer(PARCELKIT_UNPACK, folder, archive, options, failure); });
}

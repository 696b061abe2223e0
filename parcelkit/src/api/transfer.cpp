// parcelkit_pack and parcelkit_unpack: the work of DoZipOrUnZip with the caller's options and a
// failure record.
#include "api/support.h"

#include "api/request.h"
#include "api/run_request.h"
#include "format/display_text.h"
#include "ops/diagnosis.h"
#include "ops/folders.h"

#include <string>

namespace parcelkit::api {

namespace {

// What the failure of a pack or unpack is put down to when nothing more precise is known.
std::string GenericFailure(bool pack, const std::string& lastEntry) {
    if (!pack)
        return "it is not a readable archive of its kind, an entry is damaged or names a place "
               "outside the folder, or a file could not be written";
    std::string text = "a file or folder could not be read, or the archive could not be written";
    if (!lastEntry.empty())
        text += " (entry begun last: " + Quoted(lastEntry) + ")";
    return text;
}

// Records why a pack or unpack that the request checks let through failed.
void RecordWorkFailure(parcelkit_failure* failure, bool pack, const std::string& folder,
                       const std::string& archive, const Operation& operation,
                       const std::string& lastEntry) {
    const std::string what =
        (pack ? Quoted(folder) + " could not be packed into " + Quoted(archive)
              : Quoted(archive) + " could not be unpacked into " + Quoted(folder)) +
        ": ";
    // The archive is written beside its place first: a missing folder there is named as the
    // caller gave it, not through the file written beside it.
    const std::string parent = pack ? ParentFolder(archive) : std::string();
    if (!parent.empty() && !IsFolder(parent.c_str())) {
        const bool exists = ItemAt(parent.c_str());
        Record(failure, exists ? PARCELKIT_REASON_NOT_A_FOLDER : PARCELKIT_REASON_SYSTEM,
               what + Quoted(parent) + (exists ? " is not a folder" : ": no such folder"), parent);
        return;
    }
    // The archive's own problems are named best by the look at all its records, then what the
    // operation met; the record keeps the first of them.
    if (!pack && !IsWorkFailure(operation.failure.reason))
        Record(failure, DiagnoseArchive(archive), what);
    Record(failure, operation.failure, what);
    Record(failure, PARCELKIT_REASON_DAMAGED, what + GenericFailure(pack, lastEntry));
}

int Transfer(int operationCode, const char* folder, const char* archive,
             const parcelkit_options* options, parcelkit_failure* failure) {
    Clear(failure);
    parcelkit_options settings;
    if (!folder || !archive || !ReadOptions(options, &settings)) {
        Record(failure, PARCELKIT_REASON_BAD_ARGUMENT,
               "a path is null or the options' size is too small");
        return kResultFailed;
    }
    if (settings.threads_used)
        *settings.threads_used = 0;
    const bool pack = operationCode == PARCELKIT_PACK;
    const int kind = KindFor(settings, archive);
    // The request's checks first, so that their failures get their own reasons; the work
    // checks them again as DoZipOrUnZip does.
    Request request;
    if (const int checked = CheckRequest(operationCode, kind, folder, archive, &request)) {
        RecordRequestCode(failure, checked, archive, folder, kind);
        return checked;
    }
    Operation operation;
    ProgressBridge bridge(settings);
    Configure(operation, settings, bridge);
    if (pack && settings.filter)
        operation.include = [&settings](const char* name, bool isFolder) {
            return settings.filter(settings.filter_user, name, isFolder ? 1 : 0) != 0;
        };
    const int code =
        RunRequest(operation, operationCode, kind, folder, archive, WrappedPackage::ReadInPlace);
    if (settings.threads_used)
        *settings.threads_used = operation.threadsUsed;
    KeepOutcome(failure, operation);
    if (code == kResultFailed)
        RecordWorkFailure(failure, pack, folder, archive, operation, bridge.lastEntry());
    else if (code != kResultOk)
        RecordRequestCode(failure, code, archive, folder, kind);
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

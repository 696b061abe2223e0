// parcelkit_extract_to: one entry's file written to a path the caller chooses, staged beside
// it and renamed into place once whole, with the entry's times and attributes.
#include "api/entry_access.h"

#include "core/result_codes.h"
#include "format/display_text.h"
#include "ops/diagnosis.h"
#include "ops/staging.h"
#include "os/os.h"
#include "read/reader.h"

#include <cstring>
#include <string>

namespace parcelkit::api {

namespace {

// Reads the OS's last error code, so call it right after the step that failed and before any other
// system call can change that code. Records a SYSTEM failure naming `path`, then returns FAILED.
int RecordSystem(parcelkit_failure* failure, const std::string& path, const std::string& what) {
    const os::SystemError code = os::LastError();
    Record(failure, PARCELKIT_REASON_SYSTEM,
           Quoted(path) + ": " + what + ": " + os::SystemErrorText(code), path, {}, code);
    return kResultFailed;
}

// Checks run in this order: the handle and index, the path, the path's length, the unpack checks,
// then the entry record. Only after all of them pass is anything created on disk.
int ExtractTo(parcelkit_reader* reader, size_t index, const char* path,
              parcelkit_failure* failure) {
    Clear(failure);
    if (const int code = CheckEntryArgument(reader, index, failure))
        return code;
    if (!path || !*path)
        return BadArgument(failure, "extract to: the path is null or empty");
    // A path whose length equals kMaxHostPath is refused as well as a longer one. The recorded
    // length is the whole path's.
    if (const size_t length = std::strlen(path); length >= os::kMaxHostPath) {
        Record(failure, PARCELKIT_REASON_NAME_TOO_LONG,
               Quoted(path) + ": the path" + ReachesPathLimit(), path, {}, 0, length);
        return kResultFailed;
    }
    // The index has passed CheckEntryArgument, so it is treated as an entry number of this reader.
    const int32_t at = int32_t(index);
    // The name does not say where the file goes: the caller's path does.
    if (const int code = CheckAsUnpack(reader, at, failure, NameCheck::Ignore))
        return code;
    EntryInfo info;
    if (const ArchiveResult result = GetEntry(reader->handle, at, &info))
        return BadEntry(*reader, Failure{}, at, result, failure);
    // A folder entry is refused as a bad argument, not as damage, because the archive itself is
    // fine.
    if (info.attributes & os::kAttrDirectory)
        return BadArgument(failure, Quoted(reader->path) + ": entry " +
                                        Quoted(DisplayName(info.name)) +
                                        " is a folder, which has no file to write");
    const std::string folder = FolderOf(path);
    // The staging folder is made in the target path's own folder, so the finished file is put in
    // place from beside it.
    const StagingFolder staging(folder, "extract to");
    if (staging.path().empty())
        return RecordSystem(failure, folder, "no staging folder can be made there");
    const std::string staged = staging.Item(kStagedFileName);
    const ReaderCall call(reader->handle);
    if (const ArchiveResult result = ExtractEntry(reader->handle, at, staged.c_str())) {
        // The staged file could not be created. This is told as a system error on the folder,
        // using the OS's last error.
        if (result == kArchiveOpenFailed)
            return RecordSystem(failure, folder, "the file cannot be created there");
        Failure detail = call.failure();
        // Only a failed write keeps the caller's path. Any other reason is recorded by BadEntry,
        // with what the reader met.
        if (detail.reason != PARCELKIT_REASON_SYSTEM)
            return BadEntry(*reader, detail, at, result, failure);
        // A write that failed: the caller knows the file by its own path, not the staged one.
        detail.entry.clear();
        detail.path = path;
        Record(failure, PARCELKIT_REASON_SYSTEM,
               Quoted(reader->path) + ": entry " + Quoted(DisplayName(info.name)) + ": " +
                   FailureText(detail),
               path, info.name, detail.systemError);
        return kResultFailed;
    }
    // The target path is touched only here, after the whole entry was written to the staged file.
    if (!os::ReplaceFile(staged.c_str(), path))
        return RecordSystem(failure, path, "cannot be put in place");
    return kResultOk;
}

} // namespace

} // namespace parcelkit::api

extern "C" int parcelkit_extract_to(parcelkit_reader* reader, size_t index, const char* path,
                                    parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure, [&] { return ExtractTo(reader, index, path, failure); });
}

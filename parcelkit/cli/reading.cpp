#include "reading.h"

#include "messages.h"
#include "text.h"

#include "entry.h"
#include "format.h"
#include "open_as_unpacked.h"
#include "os/os.h"
#include "parcelkit.h"
#include "reader.h"
#include "request.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace parcelkit::cli {

int RequestedKind(int kindOption, const std::string& archive) {
    if (kindOption)
        return kindOption;
    const KindInfo* named = KindOfPath(archive.c_str());
    return int(named ? named->kind : PackageKind::Release);
}

int OpenArchiveToRead(Operation& operation, const std::string& archive, int kind,
                      ArchiveReader** handle) {
    // The checks of an unpack request; the folder is not looked at.
    Request request;
    if (const int code = CheckRequest(PARCELKIT_UNPACK, kind, "", archive.c_str(), &request))
        return code;
    *handle = OpenArchiveAsUnpacked(operation, request.archive);
    return *handle ? kResultOk : kResultFailed;
}

std::string OpenFailureMessage(Command command, int code, const std::string& archive, int kind) {
    if (code != kResultFailed)
        return ResultMessage(code, {command, archive, "", kind, ""});
    bool missing = false;
    if (const std::string problem = OpenProblem(archive, &missing); !problem.empty())
        return Quoted(archive) + " cannot be read: " + problem;
    const std::string diagnosis = ArchiveDiagnosis(archive);
    return Quoted(archive) + " is not a readable archive of its kind" +
           (diagnosis.empty() ? std::string() : ": " + diagnosis);
}

int OpenArchiveForCommand(Operation& operation, Command command, const std::string& archive,
                          int kind, ArchiveReader** handle) {
    const int code = OpenArchiveToRead(operation, archive, kind, handle);
    if (code != kResultOk)
        ReportError(command, OpenFailureMessage(command, code, archive, kind));
    return code;
}

bool ReportBadEntry(Command command, const std::string& archive, ArchiveReader* handle,
                    int32_t index, ArchiveResult result) {
    std::string message;
    const bool goesOn = BadEntryMessage(archive, handle, index, result, &message);
    ReportError(command, message);
    return goesOn;
}

Totals ArchiveTotals(parcelkit_reader* reader) {
    Totals totals;
    totals.entries = parcelkit_entry_count(reader);
    parcelkit_entry entry;
    for (size_t index = 0; index < totals.entries; ++index)
        if (parcelkit_describe(reader, index, &entry, nullptr) == PARCELKIT_OK)
            totals.bytes += entry.size;
    return totals;
}

uint64_t FileSize(const std::string& path) {
    uint64_t size = 0;
    if (const os::FileHandle file = os::OpenOwnedFile(path.c_str(), os::kRead, os::kShareRead,
                                                      os::kOpenExisting, os::kAttrNormal)) {
        if (!os::GetFileSize(file.get(), &size))
            size = 0;
    }
    return size;
}

} // namespace parcelkit::cli

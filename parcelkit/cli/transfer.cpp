// pack and unpack: the request goes to DoZipOrUnZip as it stands, so the tool answers exactly
// what the library's callers get.
#include "commands.h"
#include "interrupt.h"
#include "messages.h"
#include "progress_meter.h"
#include "reading.h"
#include "terminal.h"
#include "text.h"

#include "entry.h"
#include "open_as_unpacked.h"
#include "operation.h"
#include "os/os.h"
#include "parcelkit.h"
#include "reader.h"
#include "unpack.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace parcelkit::cli {

namespace {

// The entries and bytes a pack of the folder will take in, for the progress line. Links to
// folders are not followed, so the count is an estimate where the tree holds them.
Totals FolderTotals(const std::string& folder) {
    namespace fs = std::filesystem;
    Totals totals;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        ++totals.entries;
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const uintmax_t size = it->file_size(sizeError);
            if (!sizeError)
                totals.bytes += size;
        }
    }
    return totals;
}

// The entries and bytes an unpack of the archive will give out, for the progress line.
Totals UnpackTotals(const std::string& archive) {
    Operation operation;
    ArchiveReader* handle = OpenArchiveAsUnpacked(operation, archive.c_str());
    if (!handle)
        return Totals{};
    const Totals totals = ArchiveTotals(handle);
    CloseReader(handle);
    return totals;
}

// True when the folder exists and holds anything (or cannot be looked into): an unpack
// would delete what it holds.
bool HoldsAnything(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return false;
    fs::directory_iterator it(folder, error);
    return error || it != fs::directory_iterator();
}

// The line for a failed pack or unpack: what failed where and why, as the operation recorded
// it or, for an archive that cannot be unpacked, as a look at its records tells.
std::string FailureLine(const Invocation& invocation, int code, const std::string& folder,
                        const std::string& archive, int kind, const FailureDetail& failure,
                        const std::string& lastEntry) {
    if (code != kResultFailed)
        return ResultMessage(code, {invocation.command, archive, folder, kind, ""});
    const bool pack = invocation.command == Command::Pack;
    const std::string what =
        pack ? Quoted(folder) + " could not be packed into " + Quoted(archive)
             : Quoted(archive) + " could not be unpacked into " + Quoted(folder);
    // The archive is written beside its place first: a missing folder there is named as the
    // user gave it, not through the file written beside it.
    if (pack) {
        namespace fs = std::filesystem;
        const fs::path parent = fs::path(archive).parent_path();
        std::error_code error;
        if (!parent.empty() && !fs::is_directory(parent, error))
            return what + ": " + Quoted(parent.string()) +
                   (fs::exists(fs::symlink_status(parent, error)) ? " is not a folder"
                                                                  : ": no such folder");
    }
    // The archive's own problems are named best by the look at all its records.
    const std::string diagnosis =
        pack || IsWorkFailure(failure.reason) ? std::string() : ArchiveDiagnosis(archive);
    if (!diagnosis.empty())
        return what + ": " + diagnosis;
    if (failure.reason != FailureReason::None)
        return what + ": " + FailureDetailText(failure);
    return ResultMessage(code, {invocation.command, archive, folder, kind, lastEntry});
}

int Transfer(const Invocation& invocation, const std::string& folder, const std::string& archive) {
    const bool pack = invocation.command == Command::Pack;
    const int kind = RequestedKind(invocation.kind, archive);
    const bool draw = !invocation.quiet && StandardErrorIsTerminal();
    const Totals expected = !draw ? Totals{} : pack ? FolderTotals(folder) : UnpackTotals(archive);

    ProgressMeter meter(draw, expected.entries, expected.bytes,
                        invocation.verbose ? (pack ? "packing" : "unpacking") : nullptr);
    Operation operation;
    operation.observer = &meter;
    operation.threads = invocation.threads;
    operation.cancel = InterruptFlag();
    const int code = RunRequest(operation, pack ? PARCELKIT_PACK : PARCELKIT_UNPACK, kind,
                                folder.c_str(), archive.c_str());
    const double seconds = meter.elapsedSeconds();
    meter.Clear();
    if (code == kResultFailed && Interrupted())
        return ReportInterrupted(invocation.command);
    if (code != kResultOk) {
        ReportError(invocation.command, FailureLine(invocation, code, folder, archive, kind,
                                                    operation.failure, meter.lastEntry()));
        return code;
    }
    // A file that another program holds keeps its old contents, and the unpack succeeds.
    for (const std::string& held : operation.heldFiles)
        ReportError(invocation.command,
                    "warning: " + Quoted(held) +
                        " is held open by another program, so its old copy stays and the "
                        "archive's version of it was not written");
    if (invocation.quiet)
        return kResultOk;
    ReportNotes(invocation.command, operation.notes, invocation.verbose);
    const uint64_t archiveBytes = FileSize(archive);
    const uint64_t in = pack ? meter.bytes() : archiveBytes;
    const uint64_t out = pack ? archiveBytes : meter.bytes();
    // The space saved only where the archive is smaller than its data: for tiny or
    // incompressible files the records outweigh the data, and a negative saving tells nothing.
    const uint64_t data = pack ? in : out;
    const std::string saved =
        archiveBytes < data ? SavedPercentText(archiveBytes, data) + " saved, " : std::string();
    const std::string line = std::string(pack ? "packed " : "unpacked ") +
                             Quoted(pack ? folder : archive) + " into " +
                             Quoted(pack ? archive : folder) + ": " + EntriesText(meter.entries()) +
                             ", " + std::to_string(in) + " bytes in, " + std::to_string(out) +
                             " bytes out, " + saved + SecondsText(seconds);
    std::puts(line.c_str());
    return kResultOk;
}

} // namespace

int RunPack(const Invocation& invocation) {
    return Transfer(invocation, invocation.operands[0], invocation.operands[1]);
}

int RunUnpack(const Invocation& invocation) {
    const std::string& folder = invocation.operands[1];
    if (!invocation.replace && HoldsAnything(folder)) {
        ReportError(Command::Unpack, Quoted(folder) +
                                         " is not empty, and unpacking replaces all of its "
                                         "contents; give --replace to let it");
        return kExitUsage;
    }
    return Transfer(invocation, folder, invocation.operands[0]);
}

} // namespace parcelkit::cli

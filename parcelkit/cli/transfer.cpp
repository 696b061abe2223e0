// pack and unpack: the request goes to DoZipOrUnZip as it stands, so the tool answers exactly
// what the library's callers get.
#include "commands.h"
#include "messages.h"
#include "progress_meter.h"
#include "reading.h"
#include "terminal.h"
#include "text.h"

#include "entry.h"
#include "open_as_unpacked.h"
#include "operation.h"
#include "parcelkit.h"
#include "reader.h"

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

int Transfer(const Invocation& invocation, const std::string& folder, const std::string& archive) {
    const bool pack = invocation.command == Command::Pack;
    const int kind = RequestedKind(invocation.kind, archive);
    const bool draw = StandardErrorIsTerminal();
    const Totals expected = !draw ? Totals{} : pack ? FolderTotals(folder) : UnpackTotals(archive);

    ProgressMeter meter(draw, expected.entries, expected.bytes);
    Operation operation;
    operation.observer = &meter;
    operation.threads = invocation.threads;
    const int code = RunRequest(operation, pack ? PARCELKIT_PACK : PARCELKIT_UNPACK, kind,
                                folder.c_str(), archive.c_str());
    const double seconds = meter.elapsedSeconds();
    meter.Clear();
    if (code != kResultOk) {
        ReportError(invocation.command, ResultMessage(code, {invocation.command, archive, folder,
                                                             kind, meter.lastEntry()}));
        return code;
    }
    const uint64_t archiveBytes = FileSize(archive);
    const uint64_t in = pack ? meter.bytes() : archiveBytes;
    const uint64_t out = pack ? archiveBytes : meter.bytes();
    const std::string line =
        std::string(pack ? "packed " : "unpacked ") + Quoted(pack ? folder : archive) + " into " +
        Quoted(pack ? archive : folder) + ": " + EntriesText(meter.entries()) + ", " +
        std::to_string(in) + " bytes in, " + std::to_string(out) + " bytes out, " +
        (pack ? SavedPercentText(out, in) : SavedPercentText(in, out)) + " saved, " +
        SecondsText(seconds);
    std::puts(line.c_str());
    return kResultOk;
}

} // namespace

int RunPack(const Invocation& invocation) {
    return Transfer(invocation, invocation.operands[0], invocation.operands[1]);
}

int RunUnpack(const Invocation& invocation) {
    return Transfer(invocation, invocation.operands[1], invocation.operands[0]);
}

} // namespace parcelkit::cli

// pack and unpack: the request goes to parcelkit_pack or parcelkit_unpack as it stands, so the
// tool answers exactly what the library's callers get.
#include "call_options.h"
#include "commands.h"
#include "failure_record.h"
#include "interrupt.h"
#include "messages.h"
#include "progress_meter.h"
#include "reading.h"
#include "terminal.h"
#include "text.h"

#include "parcelkit_api.h"

#include <cstdio>
#include <filesystem>
#include <string>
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

int Transfer(const Invocation& invocation, const std::string& folder, const std::string& archive) {
    const bool pack = invocation.command == Command::Pack;
    const bool draw = !invocation.quiet && StandardErrorIsTerminal();
    // An unpack hears its totals from the library, which reads them in the archive's directory.
    const Totals expected = draw && pack ? FolderTotals(folder) : Totals{};

    ProgressMeter meter(draw, expected.entries, expected.bytes,
                        invocation.verbose ? (pack ? "packing" : "unpacking") : nullptr);
    uint32_t threadsUsed = 0;
    parcelkit_options options = CallOptions(invocation, meter);
    options.threads_used = &threadsUsed;
    const FailureRecord failure;
    const int code =
        pack ? parcelkit_pack(folder.c_str(), archive.c_str(), &options, failure.get())
             : parcelkit_unpack(archive.c_str(), folder.c_str(), &options, failure.get());
    const double seconds = meter.elapsedSeconds();
    meter.Clear();
    if (parcelkit_failure_reason(failure.get()) == PARCELKIT_REASON_CANCELLED)
        return ReportInterrupted(invocation.command);
    if (code != PARCELKIT_OK) {
        ReportError(invocation.command, FailureMessage(invocation.command, failure.get()));
        return code;
    }
    // A file that another program holds keeps its old contents, and the unpack succeeds.
    for (size_t i = 0; i < parcelkit_failure_held_count(failure.get()); ++i)
        ReportError(invocation.command,
                    "warning: " + Quoted(parcelkit_failure_held_file(failure.get(), i)) +
                        " is held open by another program, so its old copy stays and the "
                        "archive's version of it was not written");
    if (invocation.quiet)
        return PARCELKIT_OK;
    ReportNotes(invocation.command, failure.get(), invocation.verbose);
    // Fewer threads than asked for (the system would start no more, or an unpack whose
    // entries must go in order) fail nothing, but the user asked for them.
    if (invocation.verbose && threadsUsed < invocation.threads)
        std::puts(("worked on " + std::to_string(threadsUsed) + " of the " +
                   std::to_string(invocation.threads) + " threads asked for")
                      .c_str());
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
    return PARCELKIT_OK;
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

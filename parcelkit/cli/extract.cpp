// extract: entries written into a folder without clearing it, by parcelkit_extract; this
// file tells of each entry and sums them up.
#include "call_options.h"
#include "commands.h"
#include "failure_record.h"
#include "interrupt.h"
#include "messages.h"
#include "progress_meter.h"
#include "terminal.h"
#include "text.h"

#include "parcelkit_api.h"

#include <cstdio>
#include <string>
#include <vector>

namespace parcelkit::cli {

namespace {

// What the command tells and counts as the library reports each chosen entry.
struct Report {
    // Both references point into RunExtract's frame, so a Report must not outlive that call.
    const Invocation& invocation;
    ProgressMeter& meter;
    uint64_t written = 0;
    uint64_t skipped = 0;
    uint64_t bytes = 0;
    bool entryFailed = false;

    // The library hands back `extracted_user`, which RunExtract sets to this Report.
    static void Extracted(void* user, const char* name, int outcome, const char* detail,
                          uint64_t size) {
        static_cast<Report*>(user)->Tell(name, outcome, detail, size);
    }

  private:
    void Tell(const char* name, int outcome, const char* detail, uint64_t size) {
        switch (outcome) {
        // Files written and folders made both count as written, and both add their `size` to
        // bytes.
        case PARCELKIT_EXTRACTED:
        case PARCELKIT_FOLDER_MADE:
            ++written;
            bytes += size;
            if (invocation.verbose) {
                // The meter's line is cleared before printing, so the message does not mix with
                // the progress drawing.
                meter.Clear();
                std::printf("%s %s\n", outcome == PARCELKIT_EXTRACTED ? "extracted" : "created",
                            DisplayName(name).c_str());
            }
            break;
        // An entry whose target exists and was not overwritten; `detail` is the existing path.
        case PARCELKIT_KEPT:
            ++skipped;
            if (!invocation.quiet) {
                meter.Clear();
                std::printf("skipped %s: %s exists (--overwrite replaces it)\n",
                            DisplayName(name).c_str(), Quoted(detail).c_str());
            }
            break;
        // Any other outcome is a failed entry; it is reported even under quiet, and the flag stops
        // RunExtract from reporting the same failure again.
        default:
            entryFailed = true;
            meter.Clear();
            ReportError(Command::Extract, detail);
            break;
        }
    }
};

} // namespace

int RunExtract(const Invocation& invocation) {
    const std::string& archive = invocation.operands[0];
    const std::string& folder = invocation.operands[1];
    // The names follow the archive and folder operands; with none, a count of 0 is passed.
    std::vector<const char*> names;
    for (size_t i = 2; i < invocation.operands.size(); ++i)
        names.push_back(invocation.operands[i].c_str());
    // The meter draws only when not quiet and standard error is a terminal.
    const bool draw = !invocation.quiet && StandardErrorIsTerminal();
    ProgressMeter meter(draw, 0, 0);
    Report report{invocation, meter};
    parcelkit_options options = CallOptions(invocation, meter);
    options.overwrite = invocation.overwrite;
    options.extracted = &Report::Extracted;
    options.extracted_user = &report;
    const FailureRecord failure;
    const int code = parcelkit_extract(archive.c_str(), folder.c_str(), names.data(), names.size(),
                                       &options, failure.get());
    // The elapsed time is read before the meter is cleared.
    const double seconds = meter.elapsedSeconds();
    meter.Clear();
    // Cancellation is checked before the code is looked at, so an interrupted run reports only the
    // interruption.
    if (parcelkit_failure_reason(failure.get()) == PARCELKIT_REASON_CANCELLED)
        return ReportInterrupted(Command::Extract);
    // Failed entries were told as they failed; any other failure is the record's.
    if (code != PARCELKIT_OK && !report.entryFailed)
        ReportError(Command::Extract, FailureMessage(Command::Extract, failure.get()));
    // A summary is printed if any entry was written or skipped, even when others failed; with 3
    // written, 1 skipped and 1200 bytes, it gives the 3 entries and 1200 bytes, then ", 1 skipped
    // (the files exist)", then the seconds.
    if (!invocation.quiet && report.written + report.skipped > 0) {
        std::string line = "extracted " + EntriesText(report.written) + " of " + Quoted(archive) +
                           " into " + Quoted(folder) + ": " + std::to_string(report.bytes) +
                           " bytes";
        if (report.skipped)
            line += ", " + std::to_string(report.skipped) + " skipped (the files exist)";
        std::puts((line + ", " + SecondsText(seconds)).c_str());
    }
    // The library's code is the exit status, so one failed entry makes the whole command fail even
    // after a summary.
    return code;
}

} // namespace parcelkit::cli

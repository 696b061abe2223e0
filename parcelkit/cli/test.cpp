// test: every entry read, inflated and checked against its CRC-32 as an unpack would, with
// nothing written.
#include "commands.h"
#include "interrupt.h"
#include "messages.h"
#include "progress_meter.h"
#include "reading.h"
#include "terminal.h"
#include "text.h"

#include "entry.h"
#include "entry_names.h"
#include "reader.h"

#include <cstdio>
#include <string>

namespace parcelkit::cli {

int RunTest(const Invocation& invocation) {
    const std::string& archive = invocation.operands[0];
    const int kind = RequestedKind(invocation.kind, archive);
    Operation operation;
    ArchiveReader* handle = nullptr;
    if (const int code = OpenArchiveForCommand(operation, Command::Test, archive, kind, &handle))
        return code;
    const bool draw = !invocation.quiet && StandardErrorIsTerminal();
    const Totals expected = draw ? ArchiveTotals(handle) : Totals{};
    EntryInfo info;
    GetEntry(handle, -1, &info);
    const int32_t count = info.index;

    ProgressMeter meter(draw, expected.entries, expected.bytes,
                        invocation.verbose ? "testing" : nullptr);
    RawArchive raw;
    const ArchiveFinding survey = SurveyArchive(archive, &raw);
    int32_t bad = 0;
    bool interrupted = false;
    {
        operation.observer = &meter;
        operation.cancel = InterruptFlag();
        for (int32_t index = 0; index < count; ++index) {
            const ArchiveResult result = TestEntry(handle, index);
            if (result != kArchiveOk && Interrupted()) {
                interrupted = true;
                break;
            }
            const bool described =
                result == kArchiveOk && GetEntry(handle, index, &info) == kArchiveOk;
            // An unpack refuses an archive with a name that would leave the destination. The
            // reader does not look at the encryption flag: an encrypted entry's data passes
            // for plain data, which it is not.
            const bool unsafe = described && !StaysInsideFolder(info.name);
            const bool encrypted =
                described && survey.issue == ArchiveIssue::Encrypted && survey.entry == info.name;
            if (result == kArchiveOk && !unsafe && !encrypted)
                continue;
            meter.Clear();
            if (unsafe || encrypted) {
                ++bad;
                ArchiveFinding finding = survey;
                finding.issue = unsafe ? ArchiveIssue::UnsafeName : ArchiveIssue::Encrypted;
                finding.entry = info.name;
                ReportError(Command::Test, Quoted(archive) + ": " + FindingText(finding));
            } else if (!ReportBadEntry(Command::Test, archive, handle, index, result)) {
                bad += count - index;
                break;
            } else {
                ++bad;
            }
        }
    }
    const double seconds = meter.elapsedSeconds();
    meter.Clear();
    CloseReader(handle);
    if (interrupted)
        return ReportInterrupted(Command::Test);
    if (invocation.quiet)
        return bad ? kResultFailed : kResultOk;
    const std::string verdict =
        bad ? std::to_string(bad) + " of " + std::to_string(count) + " entries bad"
            : EntriesText(uint64_t(count)) + ", all good";
    const std::string line = "tested " + Quoted(archive) + ": " + verdict + ", " +
                             std::to_string(meter.bytes()) + " bytes checked, " +
                             SecondsText(seconds);
    std::puts(line.c_str());
    return bad ? kResultFailed : kResultOk;
}

} // namespace parcelkit::cli

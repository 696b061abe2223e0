// test: every entry read, inflated and checked against its CRC-32 as an unpack would, with
// nothing written.
#include "commands.h"
#include "messages.h"
#include "progress_meter.h"
#include "reading.h"
#include "terminal.h"
#include "text.h"

#include "entry.h"
#include "reader.h"
#include "unpack.h"

#include <cstdio>
#include <string>

namespace parcelkit::cli {

int RunTest(const Invocation& invocation) {
    const std::string& archive = invocation.operands[0];
    const int kind = RequestedKind(invocation.kind, archive);
    Operation operation;
    ArchiveReader* handle = nullptr;
    if (const int code = OpenArchiveToRead(operation, archive, kind, &handle)) {
        ReportError(Command::Test, ResultMessage(code, {Command::Test, archive, "", kind, ""}));
        return code;
    }
    const bool draw = StandardErrorIsTerminal();
    const Totals expected = draw ? ArchiveTotals(handle) : Totals{};
    EntryInfo info;
    GetEntry(handle, -1, &info);
    const int32_t count = info.index;

    ProgressMeter meter(draw, expected.entries, expected.bytes);
    int32_t bad = 0;
    {
        operation.observer = &meter;
        for (int32_t index = 0; index < count; ++index) {
            const ArchiveResult result = TestEntry(handle, index);
            // An unpack refuses an archive with a name that would leave the destination.
            const bool unsafe = result == kArchiveOk &&
                                GetEntry(handle, index, &info) == kArchiveOk &&
                                !IsSafeEntryName(info.name);
            if (result == kArchiveOk && !unsafe)
                continue;
            meter.Clear();
            if (unsafe) {
                ++bad;
                ReportError(Command::Test, Quoted(archive) + ": entry " + Quoted(info.name) +
                                               ": its name leads outside the folder it would be "
                                               "unpacked into");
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

// test: every entry read, inflated and checked against its CRC-32 as an unpack would, with
// nothing written, through the library's reader.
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
#include <string>

namespace parcelkit::cli {

int RunTest(const Invocation& invocation) {
    const std::string& archive = invocation.operands[0];
    const bool draw = !invocation.quiet && StandardErrorIsTerminal();
    ProgressMeter meter(draw, 0, 0, invocation.verbose ? "testing" : nullptr);
    const parcelkit_options options = CallOptions(invocation, meter);
    const FailureRecord failure;
    parcelkit_reader* reader = nullptr;
    if (const int code = parcelkit_open(archive.c_str(), &options, &reader, failure.get())) {
        ReportError(Command::Test, FailureMessage(Command::Test, failure.get()));
        return code;
    }
    const size_t count = parcelkit_entry_count(reader);
    if (draw)
        meter.Expect(count, ArchiveTotals(reader).bytes);
    size_t bad = 0;
    bool interrupted = false;
    bool outOfMemory = false;
    for (size_t index = 0; index < count; ++index) {
        if (parcelkit_test_entry(reader, index, failure.get()) == PARCELKIT_OK)
            continue;
        if (parcelkit_failure_reason(failure.get()) == PARCELKIT_REASON_CANCELLED) {
            interrupted = true;
            break;
        }
        meter.Clear();
        ReportError(Command::Test, FailureMessage(Command::Test, failure.get()));
        // Without memory no entry can be checked: that is the outcome, not damage.
        if (parcelkit_failure_reason(failure.get()) == PARCELKIT_REASON_OUT_OF_MEMORY) {
            outOfMemory = true;
            break;
        }
        // A damaged entry without a name: the central directory cannot be read as far as it,
        // and no entry after it can be reached.
        if (parcelkit_failure_reason(failure.get()) == PARCELKIT_REASON_DAMAGED &&
            !*parcelkit_failure_entry(failure.get())) {
            bad += count - index;
            break;
        }
        ++bad;
    }
    const double seconds = meter.elapsedSeconds();
    meter.Clear();
    parcelkit_close(reader);
    if (interrupted)
        return ReportInterrupted(Command::Test);
    if (invocation.quiet || outOfMemory)
        return bad || outOfMemory ? PARCELKIT_FAILED : PARCELKIT_OK;
    const std::string verdict =
        bad ? std::to_string(bad) + " of " + std::to_string(count) + " entries bad"
            : EntriesText(uint64_t(count)) + ", all good";
    const std::string line = "tested " + Quoted(archive) + ": " + verdict + ", " +
                             std::to_string(meter.bytes()) + " bytes checked, " +
                             SecondsText(seconds);
    std::puts(line.c_str());
    return bad ? PARCELKIT_FAILED : PARCELKIT_OK;
}

} // namespace parcelkit::cli

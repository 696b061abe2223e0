// convert: a package archive into a standard ZIP archive or back, by parcelkit_convert.
#include "commands.h"
#include "failure_record.h"
#include "interrupt.h"
#include "messages.h"
#include "reading.h"
#include "text.h"

#include "parcelkit_api.h"

#include <cstdio>
#include <string>
#include <vector>

namespace parcelkit::cli {

namespace {

// The names of the entries converted, in order, as the progress reports them.
void CollectName(void* user, uint64_t, uint64_t, const char* name) {
    // Progress may report one name several times; a name is added only when it differs from the
    // last one, so reports a, a, b give [a, b], but a, b, a give [a, b, a].
    auto& names = *static_cast<std::vector<std::string>*>(user);
    if (names.empty() || names.back() != name)
        names.emplace_back(name);
}

} // namespace

int RunConvert(const Invocation& invocation) {
    const std::string& input = invocation.operands[0];
    const std::string& output = invocation.operands[1];
    std::vector<std::string> names;
    // Zero-initialised, so every field not set here stays zero; unlike CallOptions, no kind or
    // thread count is passed.
    parcelkit_options options{};
    options.size = sizeof options;
    options.progress = &CollectName;
    options.progress_user = &names;
    options.cancel = InterruptCancel();
    const FailureRecord failure;
    const int code = parcelkit_convert(input.c_str(), output.c_str(), &options, failure.get());
    if (code != PARCELKIT_OK) {
        // A cancellation is told as an interruption, not as an error message.
        if (parcelkit_failure_reason(failure.get()) == PARCELKIT_REASON_CANCELLED)
            return ReportInterrupted(Command::Convert);
        ReportError(Command::Convert, FailureMessage(Command::Convert, failure.get()));
        return code;
    }
    // Notes are printed only when not quiet, with more detail under verbose.
    if (!invocation.quiet)
        ReportNotes(Command::Convert, failure.get(), invocation.verbose);
    if (invocation.verbose)
        for (const std::string& name : names)
            std::printf("converted %s\n", DisplayName(name).c_str());
    // The entry count in the summary is the number of collected names, and the byte count is the
    // output file's size read after the convert.
    if (!invocation.quiet)
        std::printf("converted %s into %s: %s, %llu bytes\n", Quoted(input).c_str(),
                    Quoted(output).c_str(), EntriesText(names.size()).c_str(),
                    static_cast<unsigned long long>(FileSize(output)));
    return PARCELKIT_OK;
}

} // namespace parcelkit::cli

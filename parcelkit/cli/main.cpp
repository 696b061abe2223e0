// parcelkit: packs, unpacks, lists and tests package archives from a terminal or a script.
#include "commands.h"
#include "interrupt.h"
#include "options.h"

#include <cstdio>
#include <new>
#include <string>

namespace {

int Run(int argc, char** argv) {
    using namespace parcelkit::cli;
    Invocation invocation;
    std::string error;
    if (!ParseCommandLine(argc - 1, argv + 1, &invocation, &error)) {
        std::fprintf(stderr, "parcelkit: %s\nTry 'parcelkit --help'.\n", error.c_str());
        return kExitUsage;
    }
    if (invocation.version) {
        std::puts("parcelkit " PARCELKIT_TOOL_VERSION);
        return 0;
    }
    if (invocation.completionWords) {
        std::fputs(CompletionWords().c_str(), stdout);
        return 0;
    }
    if (invocation.help || invocation.command == Command::None) {
        std::fputs(HelpText(invocation.command).c_str(), stdout);
        return 0;
    }
    // The commands that write or read entry data stop cleanly on an interrupt; list reads
    // the directory alone and keeps the default action.
    if (invocation.command != Command::List)
        CatchInterrupts();
    switch (invocation.command) {
    case Command::Pack:
        return RunPack(invocation);
    case Command::Unpack:
        return RunUnpack(invocation);
    case Command::Extract:
        return RunExtract(invocation);
    case Command::Convert:
        return RunConvert(invocation);
    case Command::List:
        return RunList(invocation);
    case Command::Test:
        return RunTest(invocation);
    case Command::None:
        break;
    }
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    // Each command says where memory ran out in its own words; this is for what comes before.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("parcelkit: not enough memory\n", stderr);
        return 1;
    }
}

#include "options.h"

#include "format.h"

#include <cstring>

namespace parcelkit::cli {

namespace {

struct CommandSpec {
    Command command;
    const char* name;
    size_t operands;
    bool takesJson;
    const char* help;
};

const CommandSpec kCommands[] = {
    {Command::Pack, "pack", 2, false,
     "Usage: parcelkit pack [--kind KIND] FOLDER ARCHIVE\n"
     "\n"
     "Packs the folder tree FOLDER into the package archive ARCHIVE, replacing it, exactly as\n"
     "DoZipOrUnZip does. Prints a one-line summary.\n"
     "\n"
     "  --kind KIND   release, package or pattern; by default the kind of ARCHIVE's extension\n"
     "                (.rel, .pkg, .pat). The extension must match the kind.\n"
     "  --help        shows this help\n"},
    {Command::Unpack, "unpack", 2, false,
     "Usage: parcelkit unpack [--kind KIND] ARCHIVE FOLDER\n"
     "\n"
     "Unpacks the package archive ARCHIVE into FOLDER exactly as DoZipOrUnZip does: FOLDER is\n"
     "emptied first, and a wrapped .pkg is unwrapped. Prints a one-line summary.\n"
     "\n"
     "  --kind KIND   release, package or pattern; by default the kind of ARCHIVE's extension\n"
     "                (.rel, .pkg, .pat). The extension must match the kind.\n"
     "  --help        shows this help\n"},
    {Command::List, "list", 1, true,
     "Usage: parcelkit list [--kind KIND] [--json] ARCHIVE\n"
     "\n"
     "Lists the entries of ARCHIVE as an unpack reads them: size, packed size, method, space\n"
     "saved, modification time (local time), attributes (d folder, r read-only, h hidden,\n"
     "s system, a archive), CRC-32 and name, then a total line.\n"
     "\n"
     "  --kind KIND   release, package or pattern; checked against ARCHIVE's extension\n"
     "  --json        one JSON document instead of the table (times in UTC)\n"
     "  --help        shows this help\n"},
    {Command::Test, "test", 1, false,
     "Usage: parcelkit test [--kind KIND] ARCHIVE\n"
     "\n"
     "Reads and inflates every entry of ARCHIVE and checks its CRC-32, writing nothing. Each\n"
     "bad entry is reported on stderr; the exit status is 1 when any entry is bad.\n"
     "\n"
     "  --kind KIND   release, package or pattern; checked against ARCHIVE's extension\n"
     "  --help        shows this help\n"},
};

const char kToolHelp[] =
    "Usage: parcelkit COMMAND [OPTIONS] ARGUMENTS\n"
    "       parcelkit --help | --version\n"
    "\n"
    "Packs, unpacks, lists and tests package archives (.rel release, .pkg package,\n"
    ".pat pattern).\n"
    "\n"
    "Commands:\n"
    "  pack FOLDER ARCHIVE     pack a folder tree into an archive\n"
    "  unpack ARCHIVE FOLDER   unpack an archive into a folder (emptied first)\n"
    "  list ARCHIVE            list the entries (--json for scripts)\n"
    "  test ARCHIVE            check every entry's data and CRC-32\n"
    "\n"
    "'parcelkit COMMAND --help' tells more. On a terminal, pack, unpack and test show their\n"
    "progress on stderr.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  the pack or unpack failed; list or test: the archive cannot be read, or an entry\n"
    "     is bad\n"
    "  2  the command line is not understood\n"
    "  5  the archive's extension is none of .rel, .pkg, .pat\n"
    "  6  there is no archive at the given path\n"
    "  7  pack: there is no folder at the given path\n"
    "  8  the archive's extension does not match --kind\n"
    "Statuses 1 and 5 to 8 are the result codes of DoZipOrUnZip for the same request.\n";

const CommandSpec* FindCommand(const char* name) {
    for (const CommandSpec& spec : kCommands)
        if (std::strcmp(spec.name, name) == 0)
            return &spec;
    return nullptr;
}

const CommandSpec* SpecOf(Command command) {
    for (const CommandSpec& spec : kCommands)
        if (spec.command == command)
            return &spec;
    return nullptr;
}

int KindOfName(const std::string& name) {
    for (const KindInfo& info : kKinds)
        if (name == info.name)
            return int(info.kind);
    return 0;
}

// The options and operands after the command's name.
bool ParseCommandArguments(const CommandSpec& spec, int argc, char** argv, Invocation* out,
                           std::string* error) {
    bool optionsEnd = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            out->operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--help" || arg == "-h") {
            out->help = true;
        } else if (arg == "--json" && spec.takesJson) {
            out->json = true;
        } else if (arg == "--kind" || arg.rfind("--kind=", 0) == 0) {
            std::string value;
            if (arg == "--kind") {
                if (++i == argc) {
                    *error = "--kind needs a value: release, package or pattern";
                    return false;
                }
                value = argv[i];
            } else {
                value = arg.substr(7);
            }
            out->kind = KindOfName(value);
            if (!out->kind) {
                *error = "unknown kind '" + value + "': use release, package or pattern";
                return false;
            }
        } else {
            *error = "unknown option '" + arg + "' for " + spec.name;
            return false;
        }
    }
    if (!out->help && out->operands.size() != spec.operands) {
        *error = std::string(spec.name) + " takes " + (spec.operands == 2 ? "two" : "one") +
                 (spec.operands == 2 ? " paths" : " path") + ", not " +
                 std::to_string(out->operands.size());
        return false;
    }
    return true;
}

} // namespace

bool ParseCommandLine(int argc, char** argv, Invocation* invocation, std::string* error) {
    *invocation = Invocation{};
    if (argc == 0) {
        *error = "no command given";
        return false;
    }
    const std::string first = argv[0];
    if (first == "--help" || first == "-h") {
        invocation->help = true;
        return true;
    }
    if (first == "--version") {
        invocation->version = true;
        return true;
    }
    const CommandSpec* spec = FindCommand(argv[0]);
    if (!spec) {
        *error = "unknown command '" + first + "'";
        return false;
    }
    invocation->command = spec->command;
    return ParseCommandArguments(*spec, argc - 1, argv + 1, invocation, error);
}

const char* HelpText(Command command) {
    const CommandSpec* spec = SpecOf(command);
    return spec ? spec->help : kToolHelp;
}

const char* CommandName(Command command) {
    const CommandSpec* spec = SpecOf(command);
    return spec ? spec->name : "parcelkit";
}

} // namespace parcelkit::cli

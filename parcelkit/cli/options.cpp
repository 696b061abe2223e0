#include "options.h"

#include "threads.h"

#include <cstring>

namespace parcelkit::cli {

namespace {

struct CommandSpec {
    Command command;
    const char* name;
    size_t operands;
    bool takesJson;
    bool takesJobs;
    const char* help;
};

const CommandSpec kCommands[] = {
    {Command::Pack, "pack", 2, false, true,
     "Usage: parcelkit pack [--kind KIND] [-j N] FOLDER ARCHIVE\n"
     "\n"
     "Packs the folder tree FOLDER into the package archive ARCHIVE, replacing it, exactly as\n"
     "DoZipOrUnZip does. Prints a one-line summary.\n"
     "\n"
     "  --kind KIND   release, package or pattern; by default the kind of ARCHIVE's extension\n"
     "                (.rel, .pkg, .pat). The extension must match the kind.\n"
     "  -j N          compresses with N threads (also --jobs N; 1 to 8); by default as\n"
     "                many as the machine has cores, or PARCELKIT_THREADS if set\n"
     "  --help        shows this help\n"},
    {Command::Unpack, "unpack", 2, false, true,
     "Usage: parcelkit unpack [--kind KIND] [-j N] ARCHIVE FOLDER\n"
     "\n"
     "Unpacks the package archive ARCHIVE into FOLDER exactly as DoZipOrUnZip does: FOLDER is\n"
     "emptied first, and a wrapped .pkg is unwrapped. Prints a one-line summary.\n"
     "\n"
     "  --kind KIND   release, package or pattern; by default the kind of ARCHIVE's extension\n"
     "                (.rel, .pkg, .pat). The extension must match the kind.\n"
     "  -j N          extracts with N threads (also --jobs N; 1 to 8); by default as\n"
     "                many as the machine has cores, or PARCELKIT_THREADS if set\n"
     "  --help        shows this help\n"},
    {Command::List, "list", 1, true, false,
     "Usage: parcelkit list [--kind KIND] [--json] ARCHIVE\n"
     "\n"
     "Lists the entries of ARCHIVE as an unpack reads them: size, packed size, method, space\n"
     "saved, modification time (local time), attributes (d folder, r read-only, h hidden,\n"
     "s system, a archive), CRC-32 and name, then a total line.\n"
     "\n"
     "  --kind KIND   release, package or pattern; checked against ARCHIVE's extension\n"
     "  --json        one JSON document instead of the table (times in UTC)\n"
     "  --help        shows this help\n"},
    {Command::Test, "test", 1, false, false,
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

// The value of an option given as "NAME VALUE", "NAME=VALUE" or, for a short option,
// "-xVALUE"; false when the option is not this one. *missing is set when the value is.
bool OptionValue(const std::string& arg, const char* longName, const char* shortName, int argc,
                 char** argv, int* i, std::string* value, bool* missing) {
    const std::string name = longName;
    if (arg == name || (shortName && arg == shortName)) {
        *missing = ++*i == argc;
        if (!*missing)
            *value = argv[*i];
        return true;
    }
    if (arg.rfind(name + "=", 0) == 0) {
        *value = arg.substr(name.size() + 1);
        return true;
    }
    if (shortName && arg.size() > 2 && arg.rfind(shortName, 0) == 0) {
        *value = arg.substr(2);
        return true;
    }
    return false;
}

int KindOfName(const std::string& name) {
    const char* const names[] = {"release", "package", "pattern"};
    for (int kind = 1; kind <= 3; ++kind)
        if (name == names[kind - 1])
            return kind;
    return 0;
}

// The options and operands after the command's name.
bool ParseCommandArguments(const CommandSpec& spec, int argc, char** argv, Invocation* out,
                           std::string* error) {
    bool optionsEnd = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        bool missing = false;
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            out->operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--help" || arg == "-h") {
            out->help = true;
        } else if (arg == "--json" && spec.takesJson) {
            out->json = true;
        } else if (OptionValue(arg, "--kind", nullptr, argc, argv, &i, &value, &missing)) {
            if (missing) {
                *error = "--kind needs a value: release, package or pattern";
                return false;
            }
            out->kind = KindOfName(value);
            if (!out->kind) {
                *error = "unknown kind '" + value + "': use release, package or pattern";
                return false;
            }
        } else if (spec.takesJobs &&
                   OptionValue(arg, "--jobs", "-j", argc, argv, &i, &value, &missing)) {
            out->threads = missing ? 0 : ParseThreadCount(value.c_str());
            if (!out->threads) {
                *error = "-j needs a number of threads: 1 to 8 (more count as 8)";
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

#include "options.h"

#include "parcelkit_api.h"

#include <algorithm>
#include <cstring>

namespace parcelkit::cli {

namespace {

// The options a command takes beside --help, -q and -v.
enum OptionSet : unsigned {
    kTakesKind = 1,
    kTakesJson = 2,
    kTakesReplace = 4,
    kTakesOverwrite = 8,
    kTakesJobs = 16,
};

struct CommandSpec {
    Command command;
    const char* name;
    size_t minOperands;
    size_t maxOperands;
    unsigned options;
    const char* help;
};

constexpr size_t kAnyNumber = size_t(-1);

#define PARCELKIT_COMMON_OPTIONS                                                                   \
    "  -q, --quiet   prints errors only\n"                                                         \
    "  -v, --verbose prints one line per entry\n"                                                  \
    "  --help        shows this help\n"

const CommandSpec kCommands[] = {
    {Command::Pack, "pack", 2, 2, kTakesKind | kTakesJobs,
     "Usage: parcelkit pack [--kind KIND] [-j N] [-q|-v] FOLDER ARCHIVE\n"
     "\n"
     "Packs the folder tree FOLDER into the package archive ARCHIVE, replacing it, exactly as\n"
     "DoZipOrUnZip does. Prints a one-line summary.\n"
     "\n"
     "  --kind KIND   release, package or pattern; by default the kind of ARCHIVE's extension\n"
     "                (.rel, .pkg, .pat). The extension must match the kind.\n"
     "  -j N          compresses with N threads (also --jobs N; 1 to 8); by default as\n"
     "                many as the machine has cores, or PARCELKIT_THREADS if "
     "set\n" PARCELKIT_COMMON_OPTIONS},
    {Command::Unpack, "unpack", 2, 2, kTakesKind | kTakesReplace | kTakesJobs,
     "Usage: parcelkit unpack [--kind KIND] [--replace] [-j N] [-q|-v] ARCHIVE FOLDER\n"
     "\n"
     "Unpacks the package archive ARCHIVE into FOLDER exactly as DoZipOrUnZip does: FOLDER is\n"
     "emptied first, and a wrapped .pkg is unwrapped. A FOLDER that exists and is not empty\n"
     "is refused unless --replace is given. Prints a one-line summary.\n"
     "\n"
     "  --kind KIND   release, package or pattern; by default the kind of ARCHIVE's extension\n"
     "                (.rel, .pkg, .pat). The extension must match the kind.\n"
     "  --replace     lets the unpack delete everything FOLDER holds\n"
     "  -j N          extracts with N threads (also --jobs N; 1 to 8); by default as\n"
     "                many as the machine has cores, or PARCELKIT_THREADS if "
     "set\n" PARCELKIT_COMMON_OPTIONS},
    {Command::Extract, "extract", 2, kAnyNumber, kTakesKind | kTakesOverwrite,
     "Usage: parcelkit extract [--kind KIND] [--overwrite] [-q|-v] ARCHIVE FOLDER [NAME...]\n"
     "\n"
     "Writes entries of ARCHIVE into FOLDER without deleting anything: all of them, or those\n"
     "NAMEs give, each an exact entry name or a shell-style pattern ('sub/*.txt'; * and ? also\n"
     "match '/'). Folders are created as needed; files get the entries' times and attributes.\n"
     "A file that exists is kept and reported as skipped. No entry is written outside FOLDER.\n"
     "\n"
     "  --kind KIND   release, package or pattern; checked against ARCHIVE's extension\n"
     "  --overwrite   replaces files that exist\n" PARCELKIT_COMMON_OPTIONS},
    {Command::Convert, "convert", 2, 2, 0,
     "Usage: parcelkit convert [-q|-v] INPUT OUTPUT\n"
     "\n"
     "Converts between package archives (.rel, .pkg, .pat) and standard ZIP archives (.zip),\n"
     "as the two extensions say. Entry data and names are copied, never recompressed; the\n"
     "timestamps are translated, so that standard tools show the packed files' dates. A\n"
     "wrapped .pkg converts from the archive it holds. What a package cannot hold is refused\n"
     "with the entry and the reason, and nothing is written: ZIP64, encryption, methods other\n"
     "than stored and deflate, more than 65,535 entries, names of 260 bytes or more, symbolic\n"
     "links, data descriptors that disagree with the central directory. OUTPUT is replaced\n"
     "only once the converted archive is complete and has been read back and checked.\n"
     "\n" PARCELKIT_COMMON_OPTIONS},
    {Command::List, "list", 1, 1, kTakesKind | kTakesJson,
     "Usage: parcelkit list [--kind KIND] [--json] ARCHIVE\n"
     "\n"
     "Lists the entries of ARCHIVE as an unpack reads them: size, packed size, method, space\n"
     "saved, modification time (local time), attributes (d folder, r read-only, h hidden,\n"
     "s system, a archive), CRC-32 and name, then a total line. Control characters and bytes\n"
     "that are not UTF-8 in names are shown as \\xNN, a backslash as \\\\.\n"
     "\n"
     "  --kind KIND   release, package or pattern; checked against ARCHIVE's extension\n"
     "  --json        one JSON document instead of the table (times in UTC); a name that is\n"
     "                not UTF-8 comes with its bytes in hex (name_hex); a failure gives an\n"
     "                object with an \"error\" member\n" PARCELKIT_COMMON_OPTIONS},
    {Command::Test, "test", 1, 1, kTakesKind,
     "Usage: parcelkit test [--kind KIND] [-q|-v] ARCHIVE\n"
     "\n"
     "Reads and inflates every entry of ARCHIVE and checks its CRC-32, writing nothing. Each\n"
     "bad entry is reported on stderr; the exit status is 1 when any entry is bad.\n"
     "\n"
     "  --kind KIND   release, package or pattern; checked against ARCHIVE's "
     "extension\n" PARCELKIT_COMMON_OPTIONS},
};

#undef PARCELKIT_COMMON_OPTIONS

const char kToolHelp[] =
    "Usage: parcelkit COMMAND [OPTIONS] ARGUMENTS\n"
    "       parcelkit --help | --version\n"
    "\n"
    "Packs, unpacks, lists and tests package archives (.rel release, .pkg package,\n"
    ".pat pattern), and converts them to and from standard ZIP archives.\n"
    "\n"
    "Commands:\n"
    "  pack FOLDER ARCHIVE             pack a folder tree into an archive\n"
    "  unpack ARCHIVE FOLDER           unpack an archive into a folder (emptied first)\n"
    "  extract ARCHIVE FOLDER [NAME]   write entries into a folder, keeping what is there\n"
    "  convert INPUT OUTPUT            convert between .rel, .pkg, .pat and .zip\n"
    "  list ARCHIVE                    list the entries (--json for scripts)\n"
    "  test ARCHIVE                    check every entry's data and CRC-32\n"
    "\n"
    "Every command takes -q (--quiet: errors only) and -v (--verbose: one line per entry).\n"
    "'parcelkit COMMAND --help' tells more. On a terminal, pack, unpack, extract and test\n"
    "show their progress on stderr.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  the work failed: the archive cannot be read or written, an entry is bad, a file\n"
    "     cannot be written, or convert meets what the other format cannot hold\n"
    "  2  the command line is not understood, or unpack would replace a folder's contents\n"
    "     without --replace\n"
    "  5  the archive's extension is none of .rel, .pkg, .pat\n"
    "  6  there is no archive at the given path\n"
    "  7  pack: there is no folder at the given path\n"
    "  8  the archive's extension does not match --kind\n"
    "  130, 143  interrupted by SIGINT (Ctrl+C) or SIGTERM (Ctrl+Break on Windows); the work\n"
    "     stopped and was cleaned up as after a failure\n"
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
    const struct {
        const char* name;
        int kind;
    } kinds[] = {{"release", PARCELKIT_KIND_RELEASE},
                 {"package", PARCELKIT_KIND_PACKAGE},
                 {"pattern", PARCELKIT_KIND_PATTERN}};
    for (const auto& kind : kinds)
        if (name == kind.name)
            return kind.kind;
    return 0;
}

// The number a -j text gives: a plain decimal number from 1 up (the library holds it to its
// most threads); 0 for anything else.
unsigned ThreadsOfText(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    unsigned count = 0;
    for (const char c : text)
        count = std::min(count * 10 + unsigned(c - '0'), 1000u);
    return count;
}

std::string OperandCountText(size_t count) {
    const char* const words[] = {"no", "one", "two"};
    return count < 3 ? words[count] : std::to_string(count);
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
        } else if (arg == "--quiet" || arg == "-q") {
            out->quiet = true;
        } else if (arg == "--verbose" || arg == "-v") {
            out->verbose = true;
        } else if (arg == "--json" && (spec.options & kTakesJson)) {
            out->json = true;
        } else if (arg == "--replace" && (spec.options & kTakesReplace)) {
            out->replace = true;
        } else if (arg == "--overwrite" && (spec.options & kTakesOverwrite)) {
            out->overwrite = true;
        } else if ((spec.options & kTakesKind) &&
                   OptionValue(arg, "--kind", nullptr, argc, argv, &i, &value, &missing)) {
            if (missing) {
                *error = "--kind needs a value: release, package or pattern";
                return false;
            }
            out->kind = KindOfName(value);
            if (!out->kind) {
                *error = "unknown kind '" + value + "': use release, package or pattern";
                return false;
            }
        } else if ((spec.options & kTakesJobs) &&
                   OptionValue(arg, "--jobs", "-j", argc, argv, &i, &value, &missing)) {
            out->threads = missing ? 0 : ThreadsOfText(value);
            if (!out->threads) {
                *error = "-j needs a number of threads: 1 to 8 (more count as 8)";
                return false;
            }
        } else {
            *error = "unknown option '" + arg + "' for " + spec.name;
            return false;
        }
    }
    if (out->quiet && out->verbose) {
        *error = "-q and -v cannot be given together";
        return false;
    }
    const size_t count = out->operands.size();
    if (!out->help && (count < spec.minOperands || count > spec.maxOperands)) {
        const bool exact = spec.minOperands == spec.maxOperands;
        *error = std::string(spec.name) + " takes " + (exact ? "" : "at least ") +
                 OperandCountText(spec.minOperands) + (spec.minOperands == 1 ? " path" : " paths") +
                 ", not " + std::to_string(count);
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

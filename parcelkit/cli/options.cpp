#include "options.h"

#include "kinds.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace parcelkit::cli {

namespace {

// The options a command takes beside those every command takes. An option whose help
// differs between commands has a row and a bit for each text.
enum OptionSet : unsigned {
    kTakesKindOfExtension = 1, // --kind, the extension's kind by default
    kTakesKindChecked = 2,     // --kind, checked against the extension
    kTakesJson = 4,
    kTakesReplace = 8,
    kTakesOverwrite = 16,
    kTakesJobsToPack = 32,
    kTakesJobsToUnpack = 64,
};

struct CommandSpec {
    Command command;
    const char* name;
    const char* operands; // as the usage line names them
    size_t minOperands;
    size_t maxOperands;
    unsigned options;
    const char* description; // the help's paragraph between the usage line and the options
};

constexpr size_t kAnyNumber = size_t(-1);

const CommandSpec kCommands[] = {
    {Command::Pack, "pack", "FOLDER ARCHIVE", 2, 2, kTakesKindOfExtension | kTakesJobsToPack,
     "Packs the folder tree FOLDER into the package archive ARCHIVE, replacing it, exactly as\n"
     "DoZipOrUnZip does. Prints a one-line summary.\n"},
    {Command::Unpack, "unpack", "ARCHIVE FOLDER", 2, 2,
     kTakesKindOfExtension | kTakesReplace | kTakesJobsToUnpack,
     "Unpacks the package archive ARCHIVE into FOLDER exactly as DoZipOrUnZip does: FOLDER is\n"
     "emptied first, and a wrapped .pkg is unwrapped. A FOLDER that exists and is not empty\n"
     "is refused unless --replace is given. Prints a one-line summary.\n"},
    {Command::Extract, "extract", "ARCHIVE FOLDER [NAME...]", 2, kAnyNumber,
     kTakesKindChecked | kTakesOverwrite,
     "Writes entries of ARCHIVE into FOLDER without deleting anything: all of them, or those\n"
     "NAMEs give, each an exact entry name or a shell-style pattern ('sub/*.txt'; * and ? also\n"
     "match '/'). Folders are created as needed; files get the entries' times and attributes.\n"
     "A file that exists is kept and reported as skipped. No entry is written outside FOLDER.\n"},
    {Command::Convert, "convert", "INPUT OUTPUT", 2, 2, 0,
     "Converts between package archives ({extensions}) and standard ZIP archives (.zip),\n"
     "as the two extensions say. Entry data and names are copied, never recompressed; the\n"
     "timestamps are translated, so that standard tools show the packed files' dates. A\n"
     "wrapped .pkg converts from the archive it holds. What a package cannot hold is refused\n"
     "with the entry and the reason, and nothing is written: ZIP64, encryption, methods other\n"
     "than stored and deflate, more than 65,535 entries, names of 260 bytes or more, symbolic\n"
     "links, data descriptors that disagree with the central directory. OUTPUT is replaced\n"
     "only once the converted archive is complete and has been read back and checked.\n"},
    {Command::List, "list", "ARCHIVE", 1, 1, kTakesKindChecked | kTakesJson,
     "Lists the entries of ARCHIVE as an unpack reads them: size, packed size, method, space\n"
     "saved, modification time (local time), attributes (d folder, r read-only, h hidden,\n"
     "s system, a archive), CRC-32 and name, then a total line. Control characters and bytes\n"
     "that are not UTF-8 in names are shown as \\xNN, a backslash as \\\\.\n"},
    {Command::Test, "test", "ARCHIVE", 1, 1, kTakesKindChecked,
     "Reads and inflates every entry of ARCHIVE and checks its CRC-32, writing nothing. Each\n"
     "bad entry is reported on stderr; the exit status is 1 when any entry is bad.\n"},
};

const char kToolHelp[] =
    "Usage: parcelkit COMMAND [OPTIONS] ARGUMENTS\n"
    "       parcelkit --help | --version\n"
    "\n"
    "Packs, unpacks, lists and tests package archives, and converts them to and from\n"
    "standard ZIP archives. Kinds: {kinds} ({extensions}).\n"
    "\n"
    "Commands:\n"
    "  pack FOLDER ARCHIVE             pack a folder tree into an archive\n"
    "  unpack ARCHIVE FOLDER           unpack an archive into a folder (emptied first)\n"
    "  extract ARCHIVE FOLDER [NAME]   write entries into a folder, keeping what is there\n"
    "  convert INPUT OUTPUT            convert between {extensions} and .zip\n"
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
    "  5  the archive's extension is none of {extensions}\n"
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

std::string OperandCountText(size_t count) {
    const char* const words[] = {"no", "one", "two"};
    return count < 3 ? words[count] : std::to_string(count);
}

const char kJobsRefused[] = "-j needs a number of threads: 1 to 8 (more count as 8)";

// Why a command line is not understood, thrown by the options' checks while CLI11 reads them,
// so that the first fault in the line is the one reported.
struct Refusal {
    std::string reason;
};

// --kind NAME.
void TakeKind(const std::string& name, Invocation* out) {
    out->kind = KindNumber(name);
    if (!out->kind)
        throw Refusal{"unknown kind '" + name + "': use " + KindNames()};
}

std::string KindMissing() {
    return "--kind needs a value: " + KindNames();
}

// -j N: a plain decimal number from 1 up, held to the library's most threads.
void TakeThreads(const std::string& text, Invocation* out) {
    out->threads = 0;
    if (text.find_first_not_of("0123456789") == std::string::npos)
        for (const char c : text)
            out->threads = std::min(out->threads * 10 + unsigned(c - '0'), kMostThreads);
    if (!out->threads)
        throw Refusal{kJobsRefused};
}

std::string JobsMissing() {
    return kJobsRefused;
}

// The values that complete -j.
std::string JobsValues() {
    return "1 2 3 4 5 6 7 8";
}

// The kinds' names, which complete --kind.
std::string KindValues() {
    return KindNames(" ", " ");
}

// An option: the commands that take it, its names, its part of the usage line and of the
// help, and either the flag it sets or how its value is taken (as soon as it is read), how a
// missing value is refused and which values complete it.
struct OptionSpec {
    unsigned takenBy;       // an OptionSet bit; 0 for every command
    const char* names;      // comma-separated, as CLI11 declares them
    const char* usage;      // in the usage line, in brackets; null for none
    const char* help;       // its lines in the help's list of options
    bool Invocation::*flag; // a flag: the field it sets; null for an option with a value
    void (*take)(const std::string& value, Invocation* out);
    std::string (*missing)();
    std::string (*values)();
};

// In the order of the usage lines and the help.
const OptionSpec kOptions[] = {
    {kTakesKindOfExtension, "--kind", "--kind KIND",
     "  --kind KIND   {kinds}; by default the kind of ARCHIVE's extension\n"
     "                ({extensions}). The extension must match the kind.\n",
     nullptr, TakeKind, KindMissing, KindValues},
    {kTakesKindChecked, "--kind", "--kind KIND",
     "  --kind KIND   {kinds}; checked against ARCHIVE's extension\n", nullptr, TakeKind,
     KindMissing, KindValues},
    {kTakesReplace, "--replace", "--replace",
     "  --replace     lets the unpack delete everything FOLDER holds\n", &Invocation::replace,
     nullptr, nullptr, nullptr},
    {kTakesOverwrite, "--overwrite", "--overwrite", "  --overwrite   replaces files that exist\n",
     &Invocation::overwrite, nullptr, nullptr, nullptr},
    {kTakesJson, "--json", "--json",
     "  --json        one JSON document instead of the table (times in UTC); a name that is\n"
     "                not UTF-8 comes with its bytes in hex (name_hex); a failure gives an\n"
     "                object with an \"error\" member\n",
     &Invocation::json, nullptr, nullptr, nullptr},
    {kTakesJobsToPack, "-j,--jobs", "-j N",
     "  -j N          compresses with N threads (also --jobs N; 1 to 8); by default as\n"
     "                many as the machine has cores, or PARCELKIT_THREADS if set\n",
     nullptr, TakeThreads, JobsMissing, JobsValues},
    {kTakesJobsToUnpack, "-j,--jobs", "-j N",
     "  -j N          extracts with N threads (also --jobs N; 1 to 8); by default as\n"
     "                many as the machine has cores, or PARCELKIT_THREADS if set\n",
     nullptr, TakeThreads, JobsMissing, JobsValues},
    {0, "-q,--quiet", "-q|-v", "  -q, --quiet   prints errors only\n", &Invocation::quiet, nullptr,
     nullptr, nullptr},
    {0, "-v,--verbose", nullptr, "  -v, --verbose prints one line per entry\n",
     &Invocation::verbose, nullptr, nullptr, nullptr},
    {0, "-h,--help", nullptr, "  --help        shows this help\n", &Invocation::help, nullptr,
     nullptr, nullptr},
};

bool Takes(const CommandSpec& spec, const OptionSpec& option) {
    return option.takenBy == 0 || (spec.options & option.takenBy) != 0;
}

// The option's names ("-j", "--jobs").
std::vector<std::string> NamesOf(const OptionSpec& option) {
    std::vector<std::string> names;
    for (const char* at = option.names; *at;) {
        const size_t length = std::strcspn(at, ",");
        names.emplace_back(at, length);
        at += length + (at[length] ? 1 : 0);
    }
    return names;
}

// The option of the command that `name` ("-j", "--kind") names, or null.
const OptionSpec* FindOption(const CommandSpec& spec, const std::string& name) {
    for (const OptionSpec& option : kOptions) {
        if (!Takes(spec, option))
            continue;
        const std::vector<std::string> names = NamesOf(option);
        if (std::find(names.begin(), names.end(), name) != names.end())
            return &option;
    }
    return nullptr;
}

// True when the text names the option as a word of its own: "-j" in "-j N", not in "--jobs".
bool Mentions(const std::string& text, const std::string& name) {
    const auto partOfName = [](char c) { return c == '-' || std::isalnum((unsigned char)c); };
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at == 0 || !partOfName(text[at - 1])) &&
            (end == text.size() || !partOfName(text[end])))
            return true;
    }
    return false;
}

// The command's help before its kinds are filled in: the usage line, the description and
// the options.
std::string CommandHelp(const CommandSpec& spec) {
    std::string usage = std::string("Usage: parcelkit ") + spec.name;
    std::string options;
    for (const OptionSpec& option : kOptions) {
        if (!Takes(spec, option))
            continue;
        if (option.usage)
            usage += std::string(" [") + option.usage + "]";
        options += option.help;
    }
    return usage + " " + spec.operands + "\n\n" + spec.description + "\n" + options;
}

// The options a command takes, declared to CLI11 and bound to the invocation.
void DeclareOptions(CLI::App& app, const CommandSpec& spec, Invocation* out) {
    app.set_help_flag(); // the help texts are the tool's own
    for (const OptionSpec& option : kOptions) {
        if (!Takes(spec, option))
            continue;
        if (option.flag) {
            app.add_flag(option.names, out->*option.flag);
            continue;
        }
        const auto take = option.take;
        app.add_option_function<std::string>(
               option.names, [take, out](const std::string& value) { take(value, out); })
            ->trigger_on_parse();
    }
    app.add_option("operands", out->operands);
}

// The arguments in the one form that CLI11 and this tool read alike, up to the first one the
// tool does not take, whose reason goes to *refusal. An option is a word of its own ("-q",
// "--kind"), or an option with a value given as "--kind=VALUE" or "-jVALUE"; its value then
// becomes the next word, which CLI11 takes whatever it looks like. The tool takes no other
// word that begins with "-" (but "-" and "--") as an option, where CLI11 would read a group of
// flags ("-qv"), a flag with a value ("--quiet=1"), or an operand ("-2", "---x").
std::vector<std::string> PlainArguments(const CommandSpec& spec, int argc, char** argv,
                                        std::string* refusal) {
    std::vector<std::string> plain;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            plain.insert(plain.end(), argv + i, argv + argc);
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            plain.push_back(arg);
            continue;
        }
        const bool isLong = arg[1] == '-';
        const size_t nameEnd = isLong ? std::min(arg.find('='), arg.size()) : 2;
        const bool valueAttached = nameEnd < arg.size();
        const OptionSpec* option = FindOption(spec, arg.substr(0, nameEnd));
        const bool takesValue = option && !option->flag;
        if (!option || (valueAttached && !takesValue)) {
            *refusal = "unknown option '" + arg + "' for " + spec.name;
            break;
        }
        if (takesValue && !valueAttached && i + 1 == argc) {
            *refusal = option->missing();
            break;
        }
        plain.push_back(arg.substr(0, nameEnd));
        if (valueAttached)
            plain.push_back(arg.substr(nameEnd + (isLong ? 1 : 0)));
        else if (takesValue)
            plain.push_back(argv[++i]);
    }
    return plain;
}

// Reads the options and operands after the command's name; the reason they are not
// understood, or "" when they are.
std::string ReadCommandArguments(const CommandSpec& spec, int argc, char** argv, Invocation* out) {
    CLI::App app;
    DeclareOptions(app, spec, out);
    std::string refusal;
    std::vector<std::string> plain = PlainArguments(spec, argc, argv, &refusal);
    std::reverse(plain.begin(), plain.end()); // CLI11 reads the arguments from the back
    try {
        app.parse(plain);
    } catch (const Refusal& fault) {
        return fault.reason;
    } catch (const CLI::ParseError& fault) {
        return fault.what();
    }
    if (!refusal.empty())
        return refusal;
    if (out->quiet && out->verbose)
        return "-q and -v cannot be given together";
    const size_t count = out->operands.size();
    if (out->help || (count >= spec.minOperands && count <= spec.maxOperands))
        return "";
    const bool exact = spec.minOperands == spec.maxOperands;
    return std::string(spec.name) + " takes " + (exact ? "" : "at least ") +
           OperandCountText(spec.minOperands) + (spec.minOperands == 1 ? " path" : " paths") +
           ", not " + std::to_string(count);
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
    if (first == "--completion-words") {
        invocation->completionWords = true;
        return true;
    }
    const CommandSpec* spec = FindCommand(argv[0]);
    if (!spec) {
        *error = "unknown command '" + first + "'";
        return false;
    }
    invocation->command = spec->command;
    *error = ReadCommandArguments(*spec, argc - 1, argv + 1, invocation);
    return error->empty();
}

std::string HelpText(Command command) {
    const CommandSpec* spec = SpecOf(command);
    std::string text = spec ? CommandHelp(*spec) : kToolHelp;
    const std::pair<const char*, std::string> fields[] = {
        {"{kinds}", KindNames()}, {"{extensions}", KindExtensions(", ", ", ")}};
    for (const auto& [field, value] : fields)
        for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at))
            text.replace(at, std::strlen(field), value);
    return text;
}

std::string CompletionWords() {
    std::string first = "first";
    std::string options;
    std::string values;
    for (const CommandSpec& spec : kCommands) {
        first += std::string(" ") + spec.name;
        options += std::string("options ") + spec.name;
        for (const OptionSpec& option : kOptions) {
            if (!Takes(spec, option))
                continue;
            for (const std::string& name : NamesOf(option)) {
                // Only the names its help shows: --help, not -h.
                if (!Mentions(option.help, name))
                    continue;
                options += " " + name;
                if (option.values)
                    values += std::string("value ") + spec.name + " " + name + " " +
                              option.values() + "\n";
            }
        }
        options += "\n";
    }
    return first + " --help --version\narchives " + KindExtensions(" ", " ") + "\n" + options +
           values;
}

const char* CommandName(Command command) {
    const CommandSpec* spec = SpecOf(command);
    return spec ? spec->name : "parcelkit";
}

} // namespace parcelkit::cli

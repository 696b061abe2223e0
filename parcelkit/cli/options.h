// The tool's command line: a command, its operands and its options, and the help texts.
#pragma once

#include <string>
#include <vector>

namespace parcelkit::cli {

enum class Command { None, Pack, Unpack, Extract, Convert, List, Test };

struct Invocation {
    Command command = Command::None;
    std::vector<std::string> operands; // pack: FOLDER ARCHIVE; unpack: ARCHIVE FOLDER; ...
    int kind = 0;                      // PARCELKIT_KIND_*; 0 when not given
    bool json = false;                 // list --json
    bool replace = false;              // unpack --replace
    bool overwrite = false;            // extract --overwrite
    bool quiet = false;                // -q: errors only
    bool verbose = false;              // -v: one line per entry
    unsigned threads = 0;              // pack, unpack -j N, at most kMostThreads; 0: not given
    bool help = false;                 // --help, for the tool or the command
    bool version = false;              // --version
    bool completionWords = false;      // --completion-words, for the bash completion
};

// The most threads the library works with: -j holds a larger count to it.
constexpr unsigned kMostThreads = 8;

// Exit status of a command line that is not understood; the library never returns 2.
constexpr int kExitUsage = 2;

// Parses the arguments after the program name. False, with a one-line reason in *error, for a
// command line that is not understood.
bool ParseCommandLine(int argc, char** argv, Invocation* invocation, std::string* error);

// The help of the tool (Command::None) or of one command, with the library's kinds in it.
std::string HelpText(Command command);

// What the bash completion offers, one line each: "first" and the words that may begin a
// command line; "archives" and the kinds' extensions; "options", a command and the options it
// takes, as its help shows them; "value", a command, an option and the values it takes.
std::string CompletionWords();

const char* CommandName(Command command);

} // namespace parcelkit::cli

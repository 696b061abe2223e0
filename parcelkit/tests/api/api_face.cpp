// The public API as a program outside the project sees it, built against the installed
// headers and library: one table of checks for what lets the API grow without breaking
// callers, one for answers that must match what the header says. Each row returns "" when it
// holds, else what went wrong.
//
// A program of its own may name its own FILETIME: the extended header must not bring one.
struct FILETIME {
    // A program may declare its own type named FILETIME. If parcelkit_api.h declared one too, this
    // file would fail to compile with a redefinition, so the build itself checks that the header
    // does not.
    int mine;
};

#include "parcelkit_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One check in a table. `check` returns an empty string when the rule holds, and otherwise a
// description of what went wrong, which RunTable prints.
struct Row {
    const char* what;
    std::function<std::string()> check;
};

// A scratch folder of its own for each row, removed afterwards.
fs::path g_root;

// Creates any missing parent folders first. The temporary stream writes the bytes and closes at
// the end of the statement, so the file is complete before the next line runs.
void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string, which
// the callers' comparisons then treat as a mismatch.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Owns one failure record for the lifetime of a scope. `said()` formats the reason as a number
// followed by the quoted text, for row messages.
struct Failure {
    Failure() : record(parcelkit_failure_new()) {}
    ~Failure() { parcelkit_failure_free(record); }
    parcelkit_failure* record;
    std::string said() const {
        return std::to_string(int(parcelkit_failure_reason(record))) + " '" +
               parcelkit_failure_text(record) + "'";
    }
};

// Packs a folder with one file of `bytes` named `name` into `archive`.
bool PackOne(const fs::path& archive, const std::string& name, const std::string& bytes) {
    // The source folder is named after the archive's file name, so rows that pack different
    // archives never share source files.
    const fs::path folder = g_root / ("src-" + archive.filename().string());
    WriteFile(folder / name, bytes);
    return parcelkit_pack(folder.c_str(), archive.c_str(), nullptr, nullptr) == PARCELKIT_OK;
}

// Zeroes every field and sets `size` to the size of the struct this header declares, so callers
// set only the fields they need.
parcelkit_options Options() {
    parcelkit_options options;
    std::memset(&options, 0, sizeof options);
    options.size = sizeof options;
    return options;
}

// ---- A face that can grow -----------------------------------------------------------------

std::string OptionsSizes() {
    const fs::path archive = g_root / "o.rel";
    if (!PackOne(archive, "a.txt", "abc"))
        return "the pack failed";
    // Stands in for a caller built against a later header whose options struct has grown. The
    // `size` it passes then exceeds today's struct, and the extra bytes are zero.
    struct Later {
        parcelkit_options first;
        char added[64]; // fields a later header adds, left 0
    } later;
    std::memset(&later, 0, sizeof later);
    // The first version's size and the larger later size must be accepted. One byte less than the
    // first version's size, and zero, must be refused.
    const struct {
        size_t size;
        int expected;
    } sizes[] = {{PARCELKIT_OPTIONS_SIZE_1, PARCELKIT_OK},
                 {sizeof later, PARCELKIT_OK},
                 {PARCELKIT_OPTIONS_SIZE_1 - 1, PARCELKIT_FAILED},
                 {0, PARCELKIT_FAILED}};
    for (const auto& s : sizes) {
        // Only the size field changes between calls. The rest of `later` stays zeroed from the
        // memset.
        later.first.size = uint32_t(s.size);
        Failure failure;
        if (parcelkit_test(archive.c_str(), &later.first, failure.record) != s.expected)
            return "size " + std::to_string(s.size) + ": " + failure.said();
        // A refusal counts only when the reason is BAD_ARGUMENT, so a refusal caused by a broken
        // archive cannot pass this row.
        if (s.expected == PARCELKIT_FAILED &&
            parcelkit_failure_reason(failure.record) != PARCELKIT_REASON_BAD_ARGUMENT)
            return "size " + std::to_string(s.size) + " refused for another reason";
    }
    return {};
}

std::string VersionCall() {
    // The number the library reports must equal the number the program was compiled with.
    if (parcelkit_version() != PARCELKIT_VERSION)
        return "parcelkit_version() " + std::to_string(parcelkit_version()) + ", the header " +
               std::to_string(PARCELKIT_VERSION);
    // The major version is the number divided by 10000. For example, a version of 20105 gives
    // major 2.
    if (parcelkit_version() / 10000 != PARCELKIT_VERSION_MAJOR)
        return "the major version is not the number's first part";
    return {};
}

std::string SymbolVersions() {
    // dlvsym looks each function up under the version node PARCELKIT_1 in the objects already
    // loaded. A null result means that exported version is missing.
    for (const char* name : {"parcelkit_version", "parcelkit_open", "parcelkit_pack"})
        if (!dlvsym(RTLD_DEFAULT, name, "PARCELKIT_1"))
            return std::string(name) + " has no version PARCELKIT_1";
    return {};
}

std::string TextFailedInCpp() {
    // Compiled with -Wold-style-cast -Werror: the macro is a C++ cast here.
    const size_t failed = parcelkit_display_text("x", 1, 99, nullptr, 0);
    return failed == PARCELKIT_TEXT_FAILED ? "" : "an unknown form did not fail";
}

// ---- Answers that match the header --------------------------------------------------------

std::string DisplayTextSizes() {
    // The name holds one byte that is not valid UTF-8, a tab and a backslash. All three have to be
    // escaped in the name form.
    const std::string name = "caf\xe9\tb\\";
    char whole[64];
    const size_t length =
        parcelkit_display_text(name.data(), name.size(), PARCELKIT_TEXT_NAME, whole, sizeof whole);
    // The returned length must equal strlen of the written text, so it does not count the
    // terminator.
    if (std::string(whole) != "caf\\xe9\\x09b\\\\" || length != std::strlen(whole))
        return std::string("the name form is ") + whole;
    // With a buffer size of 0, the call must write nothing and still return the full length. This
    // lets a caller ask for the size first.
    char untouched[4] = {'u', 'u', 'u', 'u'};
    if (parcelkit_display_text(name.data(), name.size(), PARCELKIT_TEXT_NAME, untouched, 0) !=
            length ||
        untouched[0] != 'u')
        return "a size query wrote or told another length";
    // A 6-byte buffer receives the first 5 characters of the whole form plus a terminator. The
    // return value is still the full length.
    char cut[6];
    if (parcelkit_display_text(name.data(), name.size(), PARCELKIT_TEXT_NAME, cut, sizeof cut) !=
            length ||
        std::string(cut) != std::string(whole, 5))
        return "the form cut short is " + std::string(cut);
    // On a 64-bit size_t, `huge` is 2^62. The row expects the JSON form of that many bytes to be
    // refused, because no size_t can hold its length.
    const size_t huge = size_t(1) << (sizeof(size_t) * 8 - 2);
    if (parcelkit_display_text(name.data(), huge, PARCELKIT_TEXT_JSON, whole, sizeof whole) !=
        PARCELKIT_TEXT_FAILED)
        return "a length whose form no size_t holds did not fail";
    return {};
}

// Describes entry 0 of the archive.
bool DescribeFirst(const fs::path& archive, parcelkit_entry* entry) {
    // The reader is closed whether or not the open and describe succeeded.
    parcelkit_reader* reader = nullptr;
    const bool ok = parcelkit_open(archive.c_str(), nullptr, &reader, nullptr) == PARCELKIT_OK &&
                    parcelkit_describe(reader, 0, entry, nullptr) == PARCELKIT_OK;
    parcelkit_close(reader);
    return ok;
}

std::string AttributeBitsAreNamed() {
    const fs::path archive = g_root / "attr.rel";
    parcelkit_entry entry;
    if (!PackOne(archive, "plain.txt", "text") || !DescribeFirst(archive, &entry))
        return "pack or describe failed";
    // The union of every attribute bit the header names. Any other bit set in the entry fails the
    // row.
    const uint32_t named = PARCELKIT_ATTR_READONLY | PARCELKIT_ATTR_HIDDEN | PARCELKIT_ATTR_SYSTEM |
                           PARCELKIT_ATTR_DIRECTORY | PARCELKIT_ATTR_ARCHIVE |
                           PARCELKIT_ATTR_NORMAL;
    if (entry.attributes & ~named)
        return "unnamed attribute bits " + std::to_string(entry.attributes & ~named);
    return {};
}

std::string SystemNameIsUtf8() {
    // A stored name that is not valid UTF-8 must come back with its bad byte replaced and
    // foreign_name set to 1. A valid UTF-8 name must come back unchanged with foreign_name set to
    // 0.
    const struct {
        const char* stored;
        const char* system;
        int foreign;
    } names[] = {{"caf\xe9.txt", "caf\xef\xbf\xbd.txt", 1},
                 {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt", 0}};
    for (const auto& n : names) {
        // Each name gets its own archive name, and therefore its own source folder through
        // PackOne.
        const fs::path archive = g_root / (std::string(n.foreign ? "latin" : "utf8") + ".rel");
        parcelkit_entry entry;
        if (!PackOne(archive, n.stored, "x") || !DescribeFirst(archive, &entry))
            return "pack or describe failed";
        if (std::strcmp(entry.system_name, n.system) != 0 || entry.foreign_name != n.foreign)
            return std::string("system_name '") + entry.system_name + "', foreign " +
                   std::to_string(entry.foreign_name);
    }
    return {};
}

// The destination already holds a 3-byte file under the same name. The extract must keep it and
// report KEPT with the entry's size, 12, rather than the size of the file on disk.
std::string KeptReportsTheEntrysSize() {
    const fs::path archive = g_root / "kept.rel";
    if (!PackOne(archive, "k.txt", "twelve bytes"))
        return "the pack failed";
    WriteFile(g_root / "kept" / "k.txt", "old");
    parcelkit_options options = Options();
    struct Told {
        int outcome = 0;
        uint64_t size = 0;
    } told;
    // The lambda captures nothing, so it converts to the plain function pointer the options struct
    // holds. The state reaches it through `extracted_user`.
    options.extracted = [](void* user, const char*, int outcome, const char*, uint64_t size) {
        *static_cast<Told*>(user) = {outcome, size};
    };
    options.extracted_user = &told;
    if (parcelkit_extract(archive.c_str(), (g_root / "kept").c_str(), nullptr, 0, &options,
                          nullptr) != PARCELKIT_OK)
        return "the extract failed";
    if (told.outcome != PARCELKIT_KEPT || told.size != 12)
        return "outcome " + std::to_string(told.outcome) + ", size " + std::to_string(told.size);
    return ReadFile(g_root / "kept" / "k.txt") == "old" ? "" : "the kept file changed";
}

std::string LongPathsAreNamed() {
    const fs::path archive = g_root / "long.rel";
    if (!PackOne(archive, "a.txt", "abc"))
        return "the pack failed";
    // One path component of PATH_MAX bytes added to g_root makes the whole destination longer than
    // PATH_MAX.
    const std::string destination = (g_root / std::string(PATH_MAX, 'd')).string();
    const struct {
        bool pack;
        const char* folder;
    } calls[] = {{false, destination.c_str()}, {true, destination.c_str()}};
    // Unpacking into the long path and packing from it must both fail with NAME_TOO_LONG. Each
    // must name the path, give its length as the value, and say in its text that it reaches
    // PATH_MAX bytes.
    for (const auto& c : calls) {
        Failure failure;
        const int code = c.pack
                             ? parcelkit_pack(c.folder, archive.c_str(), nullptr, failure.record)
                             : parcelkit_unpack(archive.c_str(), c.folder, nullptr, failure.record);
        const std::string text = parcelkit_failure_text(failure.record);
        if (code != PARCELKIT_FAILED ||
            parcelkit_failure_reason(failure.record) != PARCELKIT_REASON_NAME_TOO_LONG ||
            parcelkit_failure_path(failure.record) != destination ||
            parcelkit_failure_value(failure.record) != destination.size() ||
            text.find("reaches " + std::to_string(PATH_MAX) + " bytes") == std::string::npos)
            return std::string(c.pack ? "pack: " : "unpack: ") + failure.said() + ", value " +
                   std::to_string(parcelkit_failure_value(failure.record));
    }
    return {};
}

std::string DeletedCurrentFolder() {
    const fs::path archive = g_root / "cwd.rel";
    if (!PackOne(archive, "a.txt", "abc"))
        return "the pack failed";
    const fs::path gone = g_root / "gone";
    fs::create_directories(gone);
    const fs::path before = fs::current_path();
    // The process moves into `gone` and then deletes it, so relative paths can no longer be
    // resolved against the current folder.
    fs::current_path(gone);
    fs::remove(gone);
    Failure failure;
    const int code =
        parcelkit_unpack("../cwd.rel", (g_root / "out").c_str(), nullptr, failure.record);
    // An absolute path needs no current folder.
    const int absolute = parcelkit_test(archive.c_str(), nullptr, nullptr);
    // The current folder is restored before any return, so no later row runs inside the deleted
    // folder.
    fs::current_path(before);
    if (absolute != PARCELKIT_OK)
        return "a test of an absolute path failed";
    const std::string text = parcelkit_failure_text(failure.record);
    // The relative unpack must fail with reason SYSTEM, and its text must mention the current
    // folder.
    if (code != PARCELKIT_FAILED ||
        parcelkit_failure_reason(failure.record) != PARCELKIT_REASON_SYSTEM ||
        text.find("current folder") == std::string::npos)
        return failure.said();
    return {};
}

std::string TextsSpeakOfTheLibrary() {
    // A standard ZIP archive under a package's name.
    const fs::path archive = g_root / "std.rel";
    const fs::path zip = g_root / "std.zip";
    // The package is converted to a standard ZIP, which is then copied over the package under its
    // package name.
    if (!PackOne(archive, "a.txt", "abc") ||
        parcelkit_convert(archive.c_str(), zip.c_str(), nullptr, nullptr) != PARCELKIT_OK)
        return "pack or convert failed";
    fs::copy_file(zip, archive, fs::copy_options::overwrite_existing);
    Failure failure;
    parcelkit_unpack(archive.c_str(), (g_root / "std").c_str(), nullptr, failure.record);
    const std::string text = parcelkit_failure_text(failure.record);
    // The reason must be STANDARD_ZIP, and the text must not contain "parcelkit ".
    if (parcelkit_failure_reason(failure.record) != PARCELKIT_REASON_STANDARD_ZIP ||
        text.find("parcelkit ") != std::string::npos)
        return failure.said();
    return {};
}

std::string WrappedPackageWritesNoScratchFile() {
    const fs::path release = g_root / "w.rel";
    if (!PackOne(release, "w.txt", "wrapped"))
        return "the pack failed";
    // The wrapper is the tag padded with zero bytes to 512 bytes. The package file is this wrapper
    // followed by the whole release archive.
    std::string wrapper = "ZELKOR";
    wrapper.resize(512, '\0');
    const fs::path package = g_root / "w.pkg";
    WriteFile(package, wrapper + ReadFile(release));
    const fs::path cwd = g_root / "cwd";
    fs::create_directories(cwd);
    const fs::path before = fs::current_path();
    // The unpack runs from an empty folder. Afterwards that folder must still be empty, and the
    // file must have come back intact.
    fs::current_path(cwd);
    Failure failure;
    const int code =
        parcelkit_unpack(package.c_str(), (g_root / "w").c_str(), nullptr, failure.record);
    fs::current_path(before);
    if (code != PARCELKIT_OK)
        return failure.said();
    if (!fs::is_empty(cwd))
        return "the unpack wrote into the current folder";
    return ReadFile(g_root / "w" / "w.txt") == "wrapped" ? "" : "the file came back otherwise";
}

// The progress and totals one call tells.
struct Heard {
    // The most recent totals and progress values, the number of progress calls, and how many
    // progress calls arrived after a cancel was set.
    uint64_t totalEntries = 0, totalBytes = 0;
    bool totalsFirst = false; // the totals came before any progress
    uint64_t entries = 0, bytes = 0, calls = 0;
    uint64_t callsAfterCancel = 0;
    parcelkit_cancel* cancelAt = nullptr; // set at the first progress call when not null

    parcelkit_options Options(uint32_t threads) {
        parcelkit_options options = ::Options();
        options.threads = threads;
        options.progress_user = this;
        options.cancel = cancelAt;
        options.progress = [](void* user, uint64_t entries, uint64_t bytes, const char*) {
            Heard& heard = *static_cast<Heard*>(user);
            // The first progress call sets the cancel. When a cancel object exists, every progress
            // call after the first therefore counts as arriving after the cancel.
            heard.callsAfterCancel += heard.cancelAt && heard.calls > 0;
            ++heard.calls;
            heard.entries = entries;
            heard.bytes = bytes;
            parcelkit_cancel_set(heard.cancelAt);
        };
        options.totals = [](void* user, uint64_t entries, uint64_t bytes) {
            Heard& heard = *static_cast<Heard*>(user);
            // True only when the totals arrived before any progress call.
            heard.totalsFirst = heard.calls == 0;
            heard.totalEntries = entries;
            heard.totalBytes = bytes;
        };
        return options;
    }
};

// A tree of folders, empty files and files of many blocks: 4 folders and 40 files.
uint64_t MakeTree(const fs::path& folder) {
    // Files whose index is divisible by 3 are empty: i = 0, 3, 6 and 9, so four per folder. The
    // others hold 7000 * i * (f + 1) bytes; for example, i = 8 in folder 3 gives 224000. Every
    // byte is derived from its index, so the data is not all zeros.
    uint64_t bytes = 0;
    for (int f = 0; f < 4; ++f) {
        const fs::path sub = folder / ("d" + std::to_string(f));
        fs::create_directories(sub);
        for (int i = 0; i < 10; ++i) {
            std::string data(size_t(i % 3 == 0 ? 0 : 7000 * i * (f + 1)), '\0');
            for (size_t k = 0; k < data.size(); ++k)
                data[k] = char((k * 2654435761u) >> 13);
            WriteFile(sub / ("f" + std::to_string(i)), data);
            bytes += data.size();
        }
    }
    return bytes;
}

using Call = std::function<int(parcelkit_options*)>;

// The calls that tell progress, each on an archive of the tree at `archive`.
std::vector<std::pair<std::string, Call>> ProgressCalls(const fs::path& tree,
                                                        const fs::path& archive) {
    // Every call writes into the same `out` folder. The extract call removes that folder first, so
    // it always starts from the same state.
    const fs::path out = g_root / "out";
    return {
        {"pack",
         [=](parcelkit_options* o) {
             return parcelkit_pack(tree.c_str(), (g_root / "again.rel").c_str(), o, nullptr);
         }},
        {"unpack",
         [=](parcelkit_options* o) {
             return parcelkit_unpack(archive.c_str(), out.c_str(), o, nullptr);
         }},
        {"extract",
         [=](parcelkit_options* o) {
             fs::remove_all(out);
             // This file already exists in the destination, so the extract keeps it. Its entry
             // must still count toward the progress totals.
             WriteFile(out / "d1" / "f1", "kept"); // one file is kept, and counts too
             return parcelkit_extract(archive.c_str(), out.c_str(), nullptr, 0, o, nullptr);
         }},
        {"test", [=](parcelkit_options* o) { return parcelkit_test(archive.c_str(), o, nullptr); }},
        {"convert",
         [=](parcelkit_options* o) {
             return parcelkit_convert(archive.c_str(), (g_root / "c.zip").c_str(), o, nullptr);
         }},
    };
}

std::string ProgressReachesItsTotals() {
    const fs::path tree = g_root / "tree", archive = g_root / "tree.rel";
    const uint64_t bytes = MakeTree(tree);
    if (parcelkit_pack(tree.c_str(), archive.c_str(), nullptr, nullptr) != PARCELKIT_OK)
        return "the pack failed";
    // The tree has 4 folders and 40 files, which makes 44 entries.
    const uint64_t entries = 44;
    for (const uint32_t threads : {1u, 4u}) {
        for (const auto& [what, call] : ProgressCalls(tree, archive)) {
            Heard heard;
            parcelkit_options options = heard.Options(threads);
            const std::string row = what + " on " + std::to_string(threads) + " threads: ";
            if (call(&options) != PARCELKIT_OK)
                return row + "failed";
            if (heard.entries != entries || heard.bytes != bytes)
                return row + "progress ended at " + std::to_string(heard.entries) + " entries, " +
                       std::to_string(heard.bytes) + " bytes";
            // The pack call is checked only for its final progress. Every other call must also
            // report its totals first, and those totals must equal the final progress.
            const bool tells = what != "pack";
            if (tells &&
                (!heard.totalsFirst || heard.totalEntries != entries || heard.totalBytes != bytes))
                return row + "totals " + std::to_string(heard.totalEntries) + " entries, " +
                       std::to_string(heard.totalBytes) + " bytes";
        }
    }
    return {};
}

std::string NoProgressAfterACancel() {
    const fs::path tree = g_root / "tree", archive = g_root / "tree.rel";
    MakeTree(tree);
    if (parcelkit_pack(tree.c_str(), archive.c_str(), nullptr, nullptr) != PARCELKIT_OK)
        return "the pack failed";
    for (const auto& [what, call] : ProgressCalls(tree, archive)) {
        Heard heard;
        // The cancel is created before Options runs, so `options.cancel` receives this pointer.
        heard.cancelAt = parcelkit_cancel_new();
        parcelkit_options options = heard.Options(4);
        const int code = call(&options);
        parcelkit_cancel_free(heard.cancelAt);
        // Each call must fail once its first progress call has set the cancel, and no progress
        // call may arrive after that.
        if (code != PARCELKIT_FAILED || heard.callsAfterCancel != 0)
            return what + ": " + std::to_string(code) + ", " +
                   std::to_string(heard.callsAfterCancel) + " progress calls after the cancel";
    }
    return {};
}

int RunTable(const char* group, const std::vector<Row>& rows) {
    int failed = 0;
    for (const Row& row : rows) {
        // The folder name includes the process id, so separate runs do not share a root. The root
        // is emptied and recreated before each row.
        g_root = fs::temp_directory_path() / ("parcelkit-api-" + std::to_string(getpid()));
        fs::remove_all(g_root);
        fs::create_directories(g_root);
        const std::string problem = row.check();
        fs::remove_all(g_root);
        std::printf("%s: %s: %s\n", group, row.what, problem.empty() ? "ok" : problem.c_str());
        failed += !problem.empty();
    }
    return failed;
}

} // namespace

int main() {
    const std::vector<Row> face = {
        {"options of the first version's size and of later ones", OptionsSizes},
        {"parcelkit_version and the header's version", VersionCall},
        {"every function under the version node PARCELKIT_1", SymbolVersions},
        {"PARCELKIT_TEXT_FAILED without an old-style cast", TextFailedInCpp},
    };
    const std::vector<Row> answers = {
        {"display_text: size query, cut form, huge length", DisplayTextSizes},
        {"attribute bits are all named", AttributeBitsAreNamed},
        {"system_name is UTF-8", SystemNameIsUtf8},
        {"KEPT tells the entry's size", KeptReportsTheEntrysSize},
        {"a destination path of PATH_MAX bytes or more is named", LongPathsAreNamed},
        {"a deleted current folder is named", DeletedCurrentFolder},
        {"failure texts speak of the library", TextsSpeakOfTheLibrary},
        {"a wrapped package writes no scratch file", WrappedPackageWritesNoScratchFile},
        {"progress means the same everywhere and reaches its totals", ProgressReachesItsTotals},
        {"no progress call after a cancel from the progress callback", NoProgressAfterACancel},
    };
    // Both tables always run in full. The program exits with 1 if any row in either table failed.
    const int failed = RunTable("face", face) + RunTable("answers", answers);
    return failed == 0 ? 0 : 1;
}

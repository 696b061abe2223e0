// extract: entries written into a folder without clearing it. Each file arrives in a
// staging folder at the top of the destination and is renamed into place when complete, so a failed entry
// leaves what was there. Folders are made one level at a time, never through a link that
// leads out of the destination.
#include "commands.h"
#include "interrupt.h"
#include "messages.h"
#include "progress_meter.h"
#include "reading.h"
#include "terminal.h"
#include "text.h"

#include "entry.h"
#include "entry_names.h"
#include "open_as_unpacked.h"
#include "operation.h"
#include "os/os.h"
#include "reader.h"
#include "staging.h"
#include "unpack.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace parcelkit::cli {

namespace {

namespace fs = std::filesystem;

// Shell-style matching: * any run of characters, ? one character, [...] one of a set
// ([!...] or [^...] none of it); "/" is an ordinary character.
bool MatchesPattern(const char* pattern, const char* name) {
    for (; *pattern; ++pattern, ++name) {
        if (*pattern == '*') {
            for (const char* rest = name;; ++rest) {
                if (MatchesPattern(pattern + 1, rest))
                    return true;
                if (!*rest)
                    return false;
            }
        }
        if (!*name)
            return false;
        if (*pattern == '[') {
            const char* p = pattern + 1;
            const bool negated = *p == '!' || *p == '^';
            p += negated;
            bool found = false;
            for (bool first = true; *p && (first || *p != ']'); ++p, first = false) {
                if (p[1] == '-' && p[2] && p[2] != ']') {
                    found |= *name >= p[0] && *name <= p[2];
                    p += 2;
                } else {
                    found |= *name == *p;
                }
            }
            if (*p != ']') { // no closing bracket: the '[' stands for itself
                if (*name != '[')
                    return false;
                continue;
            }
            if (found == negated)
                return false;
            pattern = p;
        } else if (*pattern != '?' && *pattern != *name) {
            return false;
        }
    }
    return !*name;
}

struct Selection {
    std::vector<int32_t> indexes;
    std::vector<std::string> names; // of the chosen entries, in the same order
    std::vector<bool> patternUsed;
};

// The entries the NAMEs choose (all without NAMEs). False, reported, when the central
// directory cannot be read as far as an entry.
bool SelectEntries(const std::string& archive, ArchiveReader* handle,
                   const std::vector<std::string>& patterns, Selection* selection) {
    EntryInfo info;
    GetEntry(handle, -1, &info);
    selection->patternUsed.assign(patterns.size(), false);
    for (int32_t index = 0; index < info.index; ++index) {
        char name[kMaxPath];
        if (const ArchiveResult result = GetEntryName(handle, index, name)) {
            ReportBadEntry(Command::Extract, archive, handle, index, result);
            return false;
        }
        bool chosen = patterns.empty();
        for (size_t p = 0; p < patterns.size(); ++p) {
            if (patterns[p] == name || MatchesPattern(patterns[p].c_str(), name)) {
                chosen = true;
                selection->patternUsed[p] = true;
            }
        }
        if (chosen) {
            selection->indexes.push_back(index);
            selection->names.push_back(name);
        }
    }
    return true;
}

// Which chosen entries the folder's file system cannot hold under their names, each reported
// with its name and the reason.
std::vector<bool> RefuseUnheldNames(const std::string& archive, const std::string& folder,
                                    ArchiveReader* handle, const Selection& selection) {
    const NameRules rules = NameRulesFor(folder.c_str());
    NameClashes clashes(rules);
    std::vector<bool> refused(selection.names.size(), false);
    for (size_t i = 0; i < selection.names.size(); ++i) {
        const std::string& name = selection.names[i];
        EntryInfo info;
        const bool folderEntry = (!name.empty() && name.back() == '/') ||
                                 (GetEntry(handle, selection.indexes[i], &info) == kArchiveOk &&
                                  (info.attributes & os::kAttrDirectory));
        FailureDetail detail;
        detail.reason = FailureReason::NameNotHeld;
        detail.entry = name;
        detail.value = uint32_t(CheckEntryName(name.c_str(), rules));
        if (NameProblem(detail.value) == NameProblem::None) {
            if (clashes.Add(name.c_str(), folderEntry, &detail.otherEntry))
                continue;
            detail.value = uint32_t(NameProblem::SameName);
        }
        refused[i] = true;
        ReportError(Command::Extract,
                    Quoted(archive) + ": " + FailureDetailText(detail) + "; not extracted");
    }
    return refused;
}

// True when the path, links followed, lies inside the folder.
bool StaysInside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path real = fs::weakly_canonical(path, error);
    if (error)
        return false;
    const std::string inside = real.lexically_relative(folder).generic_string();
    return !inside.empty() && inside != ".." && inside.rfind("../", 0) != 0;
}

// Makes the folders from `folder` down to `path`, one level at a time, never through a link
// that leads out of the folder. An empty text, or why not.
std::string MakeFoldersInside(const fs::path& folder, const fs::path& realFolder,
                              const fs::path& path) {
    fs::path level = folder;
    for (const fs::path& component : path.lexically_relative(folder)) {
        if (component == ".")
            continue;
        level /= component;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(level, error);
        if (fs::is_symlink(status) && !StaysInside(level, realFolder))
            return "its folder leads outside " + Quoted(folder.string()) + " through the link " +
                   Quoted(level.string());
        if (!fs::exists(status) && !fs::create_directory(level, error) && error)
            return Quoted(level.string()) + " cannot be created: " + error.message();
        if (!fs::is_directory(level, error))
            return Quoted(level.string()) + " is not a folder";
    }
    return std::string();
}

// Stopped: a failure that every later entry would meet too, such as a full disk.
enum class Outcome { Written, Skipped, Failed, Stopped, Interrupted };

class Extraction {
  public:
    Extraction(const Invocation& invocation, Operation& operation, ArchiveReader* handle,
               ProgressMeter& meter)
        : invocation_(invocation), archive_(invocation.operands[0]),
          folder_(invocation.operands[1]), operation_(operation), handle_(handle), meter_(meter) {}

    bool Prepare() {
        std::error_code error;
        fs::create_directories(folder_, error);
        realFolder_ = fs::weakly_canonical(folder_, error);
        if (error || !fs::is_directory(realFolder_)) {
            Report(Quoted(folder_) + ": cannot be used as the folder: " +
                   (error ? error.message() : "it is not a folder"));
            return false;
        }
        staging_.reset(new StagingFolder(folder_));
        if (staging_->path().empty()) {
            Report(Quoted(folder_) + ": " + os::SystemErrorText(os::LastError()));
            return false;
        }
        return true;
    }

    Outcome Extract(int32_t index, const std::string& name) {
        EntryInfo info;
        if (const ArchiveResult result = GetEntry(handle_, index, &info)) {
            meter_.Clear();
            ReportBadEntry(Command::Extract, archive_, handle_, index, result);
            return Outcome::Failed;
        }
        char path[kMaxPath];
        ComposeOutputPath(folder_.c_str(), name.c_str(), path);
        const bool folderEntry = (info.attributes & os::kAttrDirectory) != 0;
        fs::path target = fs::path(path);
        if (!name.empty() && name.back() == '/')
            target = target.parent_path();
        std::error_code error;
        const fs::path parent = folderEntry ? target : target.parent_path();
        const std::string unusable = MakeFoldersInside(folder_, realFolder_, parent);
        if (!unusable.empty())
            return Fail(name, unusable);
        if (folderEntry)
            return Done(Outcome::Written, "created", name);

        const fs::file_status existing = fs::symlink_status(target, error);
        if (fs::exists(existing)) {
            if (fs::is_directory(existing))
                return Fail(name, Quoted(target.string()) + " is a folder");
            if (!invocation_.overwrite) {
                if (!invocation_.quiet) {
                    meter_.Clear();
                    std::printf("skipped %s: %s exists (--overwrite replaces it)\n",
                                DisplayName(name).c_str(), Quoted(target.string()).c_str());
                }
                return Outcome::Skipped;
            }
        }
        const std::string temporary = staging_->Item(std::to_string(index));
        operation_.failure = FailureDetail{};
        if (const ArchiveResult result = ExtractEntry(handle_, index, temporary.c_str())) {
            if (operation_.failure.reason == FailureReason::Cancelled)
                return Outcome::Interrupted;
            // The line names the entry once, before the reason, and the file as the user
            // will look for it rather than the staging file it was written to.
            FailureDetail failure = operation_.failure;
            failure.entry.clear();
            if (failure.path == temporary)
                failure.path = target.string();
            const std::string reason = failure.reason == FailureReason::None
                                           ? EntryProblem(result)
                                           : FailureDetailText(failure);
            const bool diskFull = failure.reason == FailureReason::System &&
                                  os::ErrorOfCode(failure.systemError) == os::Error::DiskFull;
            Fail(name, reason + (diskFull ? "; nothing more was extracted" : ""));
            return diskFull ? Outcome::Stopped : Outcome::Failed;
        }
        fs::rename(temporary, target, error);
        if (error) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return Fail(name, Quoted(target.string()) + ": " + error.message());
        }
        bytes_ += info.uncompressedSize;
        return Done(Outcome::Written, "extracted", name);
    }

    uint64_t bytes() const { return bytes_; }

  private:
    Outcome Done(Outcome outcome, const char* verb, const std::string& name) {
        if (invocation_.verbose) {
            meter_.Clear();
            std::printf("%s %s\n", verb, DisplayName(name).c_str());
        }
        return outcome;
    }

    Outcome Fail(const std::string& name, const std::string& reason) {
        Report(Quoted(archive_) + ": entry " + Quoted(DisplayName(name)) + ": " + reason);
        return Outcome::Failed;
    }

    void Report(const std::string& message) {
        meter_.Clear();
        ReportError(Command::Extract, message);
    }

    const Invocation& invocation_;
    const std::string archive_;
    const std::string folder_;
    Operation& operation_;
    ArchiveReader* handle_;
    ProgressMeter& meter_;
    fs::path realFolder_;
    // Where each file is written before it is renamed into its place.
    std::unique_ptr<StagingFolder> staging_;
    uint64_t bytes_ = 0;
};

} // namespace

int RunExtract(const Invocation& invocation) {
    const std::string& archive = invocation.operands[0];
    const std::string& folder = invocation.operands[1];
    const std::vector<std::string> patterns(invocation.operands.begin() + 2,
                                            invocation.operands.end());
    Operation operation;
    ArchiveReader* handle = nullptr;
    if (const int code = OpenArchiveForCommand(operation, Command::Extract, archive,
                                               RequestedKind(invocation.kind, archive), &handle))
        return code;
    Selection selection;
    bool ok = SelectEntries(archive, handle, patterns, &selection);
    for (size_t p = 0; ok && p < patterns.size(); ++p) {
        if (!selection.patternUsed[p]) {
            ReportError(Command::Extract,
                        Quoted(archive) + ": no entry matches " + Quoted(patterns[p]));
            ok = false;
        }
    }
    // Nothing is written when any chosen name would leave the folder.
    for (size_t i = 0; ok && i < selection.names.size(); ++i) {
        char path[kMaxPath];
        const std::string& name = selection.names[i];
        if (!StaysInsideFolder(name.c_str()) ||
            !ComposeOutputPath(folder.c_str(), name.c_str(), path)) {
            ReportError(Command::Extract,
                        Quoted(archive) + ": entry " + Quoted(DisplayName(name)) +
                            (StaysInsideFolder(name.c_str())
                                 ? ": its path in " + Quoted(folder) + " reaches 260 bytes"
                                 : ": its name leads outside the folder; nothing was extracted"));
            ok = false;
        }
    }
    // Names this system cannot hold, or that land where an earlier chosen entry does, are
    // refused one by one; the others are extracted.
    const std::vector<bool> refused =
        ok ? RefuseUnheldNames(archive, folder, handle, selection) : std::vector<bool>();
    const bool draw = ok && !invocation.quiet && StandardErrorIsTerminal();
    ProgressMeter meter(draw, selection.indexes.size(), 0);
    Extraction extraction(invocation, operation, handle, meter);
    uint64_t written = 0;
    uint64_t skipped = 0;
    bool interrupted = false;
    if (ok && extraction.Prepare()) {
        operation.observer = &meter;
        operation.cancel = InterruptFlag();
        // Entries extracted before an interrupt stay; the one it stops loses only its
        // temporary file.
        for (size_t i = 0; i < selection.indexes.size() && !interrupted; ++i) {
            if (refused[i]) {
                ok = false;
                continue;
            }
            // An interrupt between entries stops before the next one.
            const Outcome outcome =
                Interrupted() ? Outcome::Interrupted
                              : extraction.Extract(selection.indexes[i], selection.names[i]);
            written += outcome == Outcome::Written;
            skipped += outcome == Outcome::Skipped;
            ok &= outcome == Outcome::Written || outcome == Outcome::Skipped;
            interrupted = outcome == Outcome::Interrupted;
            if (outcome == Outcome::Stopped)
                break;
        }
    } else {
        ok = false;
    }
    const double seconds = meter.elapsedSeconds();
    meter.Clear();
    CloseReader(handle);
    if (interrupted)
        return ReportInterrupted(Command::Extract);
    if (!invocation.quiet && written + skipped > 0) {
        std::string line = "extracted " + EntriesText(written) + " of " + Quoted(archive) +
                           " into " + Quoted(folder) + ": " + std::to_string(extraction.bytes()) +
                           " bytes";
        if (skipped)
            line += ", " + std::to_string(skipped) + " skipped (the files exist)";
        std::puts((line + ", " + SecondsText(seconds)).c_str());
    }
    return ok ? kResultOk : kResultFailed;
}

} // namespace parcelkit::cli

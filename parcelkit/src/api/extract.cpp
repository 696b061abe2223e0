// parcelkit_extract: entries written into a folder without clearing it. Each file arrives in
// a staging folder at the top of the destination and is renamed into place when complete, so
// a failed entry leaves what was there. Folders are made one level at a time, never through a
// link that leads out of the destination.
#include "api/support.h"

#include "api/run_request.h"
#include "format/display_text.h"
#include "format/entry_names.h"
#include "ops/destination_lock.h"
#include "ops/diagnosis.h"
#include "ops/staging.h"
#include "ops/unpack.h"
#include "os/os.h"
#include "read/reader.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace parcelkit::api {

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
};

// The entries the patterns choose (all without patterns). FAILED, recorded, when the central
// directory cannot be read as far as an entry or a pattern chooses none.
int SelectEntries(parcelkit_reader& reader, const std::vector<std::string>& patterns,
                  Selection* selection, parcelkit_failure* failure) {
    std::vector<bool> patternUsed(patterns.size(), false);
    for (int32_t index = 0; index < int32_t(reader.count); ++index) {
        char name[kMaxPath];
        if (const ArchiveResult result = GetEntryName(reader.handle, index, name)) {
            std::string message;
            BadEntryMessage(reader.path, reader.handle, index, result, &message);
            Record(failure, PARCELKIT_REASON_DAMAGED, message, reader.path);
            return kResultFailed;
        }
        bool chosen = patterns.empty();
        for (size_t p = 0; p < patterns.size(); ++p) {
            if (patterns[p] == name || MatchesPattern(patterns[p].c_str(), name)) {
                chosen = true;
                patternUsed[p] = true;
            }
        }
        if (chosen) {
            selection->indexes.push_back(index);
            selection->names.push_back(name);
        }
    }
    for (size_t p = 0; p < patterns.size(); ++p) {
        if (!patternUsed[p]) {
            Record(failure, PARCELKIT_REASON_NO_MATCH,
                   Quoted(reader.path) + ": no entry matches " + Quoted(patterns[p]), reader.path,
                   patterns[p]);
            return kResultFailed;
        }
    }
    return kResultOk;
}

// FAILED, recorded, when a chosen name would leave the folder or its path does not fit.
int CheckNames(const std::string& archive, const std::string& folder, const Selection& selection,
               parcelkit_failure* failure) {
    for (const std::string& name : selection.names) {
        char path[os::kMaxHostPath];
        const bool safe = StaysInsideFolder(name.c_str());
        if (safe && ComposeOutputPath(folder.c_str(), name.c_str(), path))
            continue;
        const std::string what = Quoted(archive) + ": entry " + Quoted(DisplayName(name));
        if (safe)
            Record(failure, PARCELKIT_REASON_NAME_TOO_LONG,
                   what + ": its path in " + Quoted(folder) + ReachesPathLimit(), folder, name, 0,
                   folder.size() + 1 + name.size());
        else
            Record(failure, PARCELKIT_REASON_UNSAFE_NAME,
                   what + ": its name leads outside the folder; nothing was extracted", {}, name);
        return kResultFailed;
    }
    return kResultOk;
}

// Which chosen entries the folder's file system cannot hold under their names, or that land
// where an earlier chosen entry does; each is told to the caller as failed, with its reason.
std::vector<bool> RefuseUnheldNames(parcelkit_reader& reader, const std::string& folder,
                                    const Selection& selection, parcelkit_failure* failure) {
    const NameRules rules = NameRulesFor(folder.c_str());
    NameClashes clashes(rules);
    std::vector<bool> refused(selection.names.size(), false);
    for (size_t i = 0; i < selection.names.size(); ++i) {
        const std::string& name = selection.names[i];
        EntryInfo info;
        const bool folderEntry =
            (!name.empty() && name.back() == '/') ||
            (GetEntry(reader.handle, selection.indexes[i], &info) == kArchiveOk &&
             (info.attributes & os::kAttrDirectory));
        Failure detail = MakeFailure(PARCELKIT_REASON_NAME_NOT_HELD, nullptr, name.c_str());
        detail.nameProblem = CheckEntryName(name.c_str(), rules);
        if (detail.nameProblem == NameProblem::None) {
            if (clashes.Add(name.c_str(), folderEntry, &detail.otherEntry))
                continue;
            detail.nameProblem = NameProblem::SameName;
        }
        refused[i] = true;
        const std::string text =
            Quoted(reader.path) + ": " + FailureText(detail) + "; not extracted";
        Record(failure, PARCELKIT_REASON_NAME_NOT_HELD, text, {}, name);
        const parcelkit_options& options = reader.options;
        if (options.extracted)
            options.extracted(options.extracted_user, name.c_str(), PARCELKIT_ENTRY_FAILED,
                              text.c_str(), 0);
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

// Why an entry failed: its reason and the text after "ARCHIVE: entry 'NAME': ".
struct EntryFailure {
    parcelkit_reason reason = PARCELKIT_REASON_NONE;
    std::string text;
    std::string path;
    uint32_t systemError = 0;
};

// Makes the folders from `folder` down to `path`, one level at a time, never through a link
// that leads out of the folder. NONE, or why not.
EntryFailure MakeFoldersInside(const fs::path& folder, const fs::path& realFolder,
                               const fs::path& path) {
    fs::path level = folder;
    for (const fs::path& component : path.lexically_relative(folder)) {
        if (component == ".")
            continue;
        level /= component;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(level, error);
        if (fs::is_symlink(status) && !StaysInside(level, realFolder))
            return {PARCELKIT_REASON_LINK_OUTSIDE,
                    "its folder leads outside " + Quoted(folder.string()) + " through the link " +
                        Quoted(level.string()),
                    level.string(), 0};
        if (!fs::exists(status) && !fs::create_directory(level, error) && error)
            return {PARCELKIT_REASON_SYSTEM,
                    Quoted(level.string()) + " cannot be created: " + error.message(),
                    level.string(), uint32_t(error.value())};
        if (!fs::is_directory(level, error))
            return {PARCELKIT_REASON_NOT_A_FOLDER, Quoted(level.string()) + " is not a folder",
                    level.string(), 0};
    }
    return {};
}

class Extraction {
  public:
    Extraction(parcelkit_reader& reader, const std::string& folder, parcelkit_failure* failure)
        : reader_(reader), folder_(folder), failure_(failure) {}

    int Prepare() {
        std::error_code error;
        fs::create_directories(folder_, error);
        realFolder_ = fs::weakly_canonical(folder_, error);
        if (error || !fs::is_directory(realFolder_)) {
            Record(failure_, error ? PARCELKIT_REASON_SYSTEM : PARCELKIT_REASON_NOT_A_FOLDER,
                   Quoted(folder_) + ": cannot be used as the folder: " +
                       (error ? error.message() : "it is not a folder"),
                   folder_, {}, uint32_t(error.value()));
            return kResultFailed;
        }
        lock_ = std::make_unique<DestinationLock>(reader_.operation, folder_, "extract");
        if (!lock_->held()) {
            Record(failure_, reader_.operation.failure, "");
            return kResultFailed;
        }
        staging_ = std::make_unique<StagingFolder>(folder_, "extract");
        if (staging_->path().empty()) {
            const uint32_t code = os::LastError();
            Record(failure_, PARCELKIT_REASON_SYSTEM,
                   Quoted(folder_) + ": " + os::SystemErrorText(code), folder_, {}, code);
            return kResultFailed;
        }
        return kResultOk;
    }

    // Extracts one entry and tells the caller what became of it. False when the entry
    // failed; the first failure is recorded.
    bool Extract(int32_t index, const std::string& name) {
        EntryInfo info;
        if (const ArchiveResult result = GetEntry(reader_.handle, index, &info)) {
            std::string message;
            BadEntryMessage(reader_.path, reader_.handle, index, result, &message);
            Record(failure_, PARCELKIT_REASON_DAMAGED, message, reader_.path, name);
            Tell(name, PARCELKIT_ENTRY_FAILED, message, 0);
            Skip(index, name);
            return false;
        }
        char path[os::kMaxHostPath];
        ComposeOutputPath(folder_.c_str(), name.c_str(), path);
        const bool folderEntry = (info.attributes & os::kAttrDirectory) != 0;
        fs::path target = fs::path(path);
        if (!name.empty() && name.back() == '/')
            target = target.parent_path();
        const fs::path parent = folderEntry ? target : target.parent_path();
        const EntryFailure unusable = MakeFoldersInside(folder_, realFolder_, parent);
        if (unusable.reason != PARCELKIT_REASON_NONE) {
            Skip(index, name);
            return Fail(name, unusable);
        }
        if (folderEntry) {
            Skip(index, name);
            Tell(name, PARCELKIT_FOLDER_MADE, target.string(), 0);
            return true;
        }

        std::error_code error;
        const fs::file_status existing = fs::symlink_status(target, error);
        if (fs::exists(existing)) {
            if (fs::is_directory(existing)) {
                Skip(index, name);
                return Fail(name, {PARCELKIT_REASON_NOT_A_FOLDER,
                                   Quoted(target.string()) + " is a folder", target.string(), 0});
            }
            if (!reader_.options.overwrite) {
                Skip(index, name);
                Tell(name, PARCELKIT_KEPT, target.string(), info.uncompressedSize);
                return true;
            }
        }
        const std::string temporary = staging_->Item(std::to_string(index));
        const ReaderCall call(reader_);
        if (const ArchiveResult result = ExtractEntry(reader_.handle, index, temporary.c_str())) {
            if (call.failure().reason == PARCELKIT_REASON_CANCELLED) {
                cancelled_ = true;
                return false;
            }
            // The text names the entry once, before the reason, and the file as the user will
            // look for it rather than the staging file it was written to.
            Failure detail = call.failure();
            detail.entry.clear();
            if (detail.path == temporary)
                detail.path = target.string();
            if (detail.reason == PARCELKIT_REASON_NONE)
                return Fail(name, {PARCELKIT_REASON_DAMAGED, EntryProblem(result), {}, 0});
            // A full disk stops the extraction: every later entry would meet it too.
            stopped_ = detail.reason == PARCELKIT_REASON_SYSTEM &&
                       os::ErrorOfCode(detail.systemError) == os::Error::DiskFull;
            return Fail(name,
                        {detail.reason,
                         FailureText(detail) + (stopped_ ? "; nothing more was extracted" : ""),
                         detail.path, detail.systemError});
        }
        fs::rename(temporary, target, error);
        if (error) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return Fail(name,
                        {PARCELKIT_REASON_SYSTEM, Quoted(target.string()) + ": " + error.message(),
                         target.string(), uint32_t(error.value())});
        }
        Tell(name, PARCELKIT_EXTRACTED, target.string(), info.uncompressedSize);
        return true;
    }

    // Counts an entry that is dealt with without its data being read (a folder, a kept file,
    // one that fails or is refused before) in the progress, as begun and with its bytes done,
    // so that the counts reach the totals.
    void Skip(int32_t index, const std::string& name) {
        EntryInfo info;
        const uint32_t bytes =
            GetEntry(reader_.handle, index, &info) == kArchiveOk ? info.uncompressedSize : 0;
        reader_.bridge.EntryStarted(name.c_str());
        if (bytes > 0)
            reader_.bridge.DataProcessed(bytes);
    }

    bool cancelled() const { return cancelled_; }
    // True after a failure that every later entry would meet too, such as a full disk.
    bool stopped() const { return stopped_; }

  private:
    bool Fail(const std::string& name, const EntryFailure& why) {
        const std::string text =
            Quoted(reader_.path) + ": entry " + Quoted(DisplayName(name)) + ": " + why.text;
        Record(failure_, why.reason, text, why.path, name, why.systemError);
        Tell(name, PARCELKIT_ENTRY_FAILED, text, 0);
        return false;
    }

    void Tell(const std::string& name, int outcome, const std::string& detail, uint64_t size) {
        const parcelkit_options& options = reader_.options;
        if (options.extracted)
            options.extracted(options.extracted_user, name.c_str(), outcome, detail.c_str(), size);
    }

    parcelkit_reader& reader_;
    const std::string folder_;
    parcelkit_failure* failure_;
    fs::path realFolder_;
    // One unpack or extract at a time in the folder.
    std::unique_ptr<DestinationLock> lock_;
    // Where each file is written before it is renamed into its place.
    std::unique_ptr<StagingFolder> staging_;
    bool cancelled_ = false;
    bool stopped_ = false;
};

int Extract(const char* archive, const char* folder, const char* const* names, size_t count,
            const parcelkit_options* options, parcelkit_failure* failure) {
    Clear(failure);
    if (!archive || !folder || (count > 0 && !names)) {
        Record(failure, PARCELKIT_REASON_BAD_ARGUMENT, "extract: a path or the names are null");
        return kResultFailed;
    }
    std::vector<std::string> patterns;
    for (size_t i = 0; i < count; ++i) {
        if (!names[i]) {
            Record(failure, PARCELKIT_REASON_BAD_ARGUMENT,
                   "extract: name " + std::to_string(i) + " is null");
            return kResultFailed;
        }
        patterns.emplace_back(names[i]);
    }
    parcelkit_reader* opened = nullptr;
    if (const int code = parcelkit_open(archive, options, &opened, failure))
        return code;
    const std::unique_ptr<parcelkit_reader> reader(opened);
    Selection selection;
    if (const int code = SelectEntries(*reader, patterns, &selection, failure))
        return code;
    // Nothing is written when any chosen name would leave the folder.
    if (const int code = CheckNames(archive, folder, selection, failure))
        return code;
    // Names this system cannot hold, or that land where an earlier chosen entry does, are
    // refused one by one; the others are extracted.
    const std::vector<bool> refused = RefuseUnheldNames(*reader, folder, selection, failure);
    bool ok = std::find(refused.begin(), refused.end(), true) == refused.end();
    Extraction extraction(*reader, folder, failure);
    if (const int code = extraction.Prepare())
        return code;
    TellTotals(*reader, &selection.indexes);
    // Entries extracted before a cancel stay; the one it stops loses only its staged file.
    for (size_t i = 0; i < selection.indexes.size() && !extraction.stopped(); ++i) {
        if (refused[i]) {
            extraction.Skip(selection.indexes[i], selection.names[i]);
            continue;
        }
        // A cancel between entries stops before the next one.
        const bool cancelled = CheckCancelled(reader->operation);
        ok &= !cancelled && extraction.Extract(selection.indexes[i], selection.names[i]);
        if (cancelled || extraction.cancelled()) {
            Clear(failure);
            Record(failure, PARCELKIT_REASON_CANCELLED, "interrupted");
            return kResultFailed;
        }
    }
    return ok ? kResultOk : kResultFailed;
}

} // namespace

} // namespace parcelkit::api

extern "C" int parcelkit_extract(const char* archive, const char* folder, const char* const* names,
                                 size_t count, const parcelkit_options* options,
                                 parcelkit_failure* failure) {
    using namespace parcelkit::api;
    return Guarded(failure,
                   [&] { return Extract(archive, folder, names, count, options, failure); });
}

#include "ops/extract.h"

#include "core/result_codes.h"
#include "format/display_text.h"
#include "format/entry_names.h"
#include "ops/destination_lock.h"
#include "ops/diagnosis.h"
#include "ops/folders.h"
#include "ops/staging.h"
#include "ops/unpack.h"
#include "os/os.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace parcelkit {

namespace {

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
int SelectEntries(const ExtractRequest& request, Selection* selection, ExtractReport& report) {
    const std::vector<std::string>& patterns = request.patterns;
    std::vector<bool> patternUsed(patterns.size(), false);
    for (int32_t index = 0; index < int32_t(request.count); ++index) {
        char name[kMaxPath];
        if (const ArchiveResult result = GetEntryName(request.reader, index, name)) {
            std::string message;
            BadEntryMessage(request.archive, request.reader, index, result, &message);
            report.Failed(PARCELKIT_REASON_DAMAGED, message, request.archive);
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
            report.Failed(PARCELKIT_REASON_NO_MATCH,
                          Quoted(request.archive) + ": no entry matches " + Quoted(patterns[p]),
                          request.archive, patterns[p]);
            return kResultFailed;
        }
    }
    return kResultOk;
}

// FAILED, recorded, when a chosen name would leave the folder or its path does not fit.
int CheckNames(const std::string& archive, const std::string& folder, const Selection& selection,
               ExtractReport& report) {
    for (const std::string& name : selection.names) {
        char path[os::kMaxHostPath];
        const bool safe = StaysInsideFolder(name.c_str());
        if (safe && ComposeOutputPath(folder.c_str(), name.c_str(), path))
            continue;
        const std::string what = Quoted(archive) + ": entry " + Quoted(DisplayName(name));
        if (safe)
            report.Failed(PARCELKIT_REASON_NAME_TOO_LONG,
                          what + ": its path in " + Quoted(folder) + ReachesPathLimit(), folder,
                          name, 0, folder.size() + 1 + name.size());
        else
            report.Failed(PARCELKIT_REASON_UNSAFE_NAME,
                          what + ": its name leads outside the folder; nothing was extracted", {},
                          name);
        return kResultFailed;
    }
    return kResultOk;
}

// Which chosen entries the folder's file system cannot hold under their names, or that land
// where an earlier chosen entry does; each is told to the caller as failed, with its reason.
std::vector<bool> RefuseUnheldNames(const ExtractRequest& request, const Selection& selection,
                                    ExtractReport& report) {
    const NameRules rules = NameRulesFor(request.folder.c_str());
    NameClashes clashes(rules);
    std::vector<bool> refused(selection.names.size(), false);
    for (size_t i = 0; i < selection.names.size(); ++i) {
        const std::string& name = selection.names[i];
        EntryInfo info;
        const bool folderEntry =
            (!name.empty() && name.back() == '/') ||
            (GetEntry(request.reader, selection.indexes[i], &info) == kArchiveOk &&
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
            Quoted(request.archive) + ": " + FailureText(detail) + "; not extracted";
        report.Failed(PARCELKIT_REASON_NAME_NOT_HELD, text, {}, name);
        report.Told(name, PARCELKIT_ENTRY_FAILED, text, 0);
    }
    return refused;
}

// True when the link at `path` leads to an item outside the folder (its canonical path). A
// link that leads nowhere leads outside nothing.
bool LeadsOutside(const std::string& path, const std::string& realFolder) {
    std::string real;
    if (!os::CanonicalPath(path.c_str(), &real) || real == realFolder)
        return false;
    const bool root = !realFolder.empty() && realFolder.back() == os::kSeparator;
    return real.compare(0, realFolder.size(), realFolder) != 0 ||
           (!root && real[realFolder.size()] != os::kSeparator);
}

// Makes the folders from `folder` down to `path` (which ComposeOutputPath began with `folder`
// and a separator), one level at a time, never through a link that leads out of the folder.
// No failure, or why not with its text in `text`.
Failure MakeFoldersInside(const std::string& folder, const std::string& realFolder,
                          const std::string& path, std::string* text) {
    for (size_t end = folder.size(); end < path.size();) {
        const size_t start = end + 1;
        end = std::min(path.find(os::kSeparator, start), path.size());
        if (end == start || path.compare(start, end - start, ".") == 0)
            continue;
        const std::string level = path.substr(0, end);
        uint32_t attributes = 0;
        const bool exists = ItemAt(level.c_str(), &attributes);
        if ((attributes & os::kAttrReparsePoint) && LeadsOutside(level, realFolder)) {
            *text =
                "its folder leads outside " + Quoted(folder) + " through the link " + Quoted(level);
            return MakeFailure(PARCELKIT_REASON_LINK_OUTSIDE, level.c_str(), nullptr);
        }
        if (!exists && !os::CreateFolder(level.c_str()) &&
            os::LastError() != os::Error::AlreadyExists) {
            const os::SystemError error = os::LastError();
            *text = Quoted(level) + " cannot be created: " + os::SystemErrorText(error);
            return MakeFailure(PARCELKIT_REASON_SYSTEM, level.c_str(), nullptr, error);
        }
        if (!IsFolder(level.c_str())) {
            *text = Quoted(level) + " is not a folder";
            return MakeFailure(PARCELKIT_REASON_NOT_A_FOLDER, level.c_str(), nullptr);
        }
    }
    return {};
}

class Extraction {
  public:
    Extraction(const ExtractRequest& request, Operation& operation, ExtractReport& report)
        : request_(request), operation_(operation), folder_(request.folder), report_(report) {}

    int Prepare() {
        // The folder as the system takes it: a trailing separator names the same folder.
        std::string folder = folder_;
        while (folder.size() > 1 && (folder.back() == os::kSeparator || folder.back() == '/') &&
               !IsRoot(folder))
            folder.pop_back();
        if (!CreateFolderChain(folder.c_str()) ||
            !os::CanonicalPath(folder.c_str(), &realFolder_)) {
            const os::SystemError error = os::LastError();
            const bool other = ItemAt(folder.c_str()) && !IsFolder(folder.c_str());
            report_.Failed(other ? PARCELKIT_REASON_NOT_A_FOLDER : PARCELKIT_REASON_SYSTEM,
                           Quoted(folder_) + ": cannot be used as the folder: " +
                               (other ? "it is not a folder" : os::SystemErrorText(error)),
                           folder_, {}, other ? 0 : error.code);
            return kResultFailed;
        }
        lock_ = std::make_unique<DestinationLock>(operation_, folder_, "extract");
        if (!lock_->held()) {
            const Failure& detail = operation_.failure;
            report_.Failed(detail.reason, FailureText(detail), detail.path, detail.entry,
                           detail.systemError, detail.value);
            return kResultFailed;
        }
        staging_ = std::make_unique<StagingFolder>(folder_, "extract");
        if (staging_->path().empty()) {
            const uint32_t code = os::LastError();
            report_.Failed(PARCELKIT_REASON_SYSTEM,
                           Quoted(folder_) + ": " + os::SystemErrorText(code), folder_, {}, code);
            return kResultFailed;
        }
        return kResultOk;
    }

    // Extracts one entry and tells the caller what became of it. False when the entry
    // failed; the first failure is recorded.
    bool Extract(int32_t index, const std::string& name) {
        EntryInfo info;
        if (const ArchiveResult result = GetEntry(request_.reader, index, &info)) {
            std::string message;
            BadEntryMessage(request_.archive, request_.reader, index, result, &message);
            report_.Failed(PARCELKIT_REASON_DAMAGED, message, request_.archive, name);
            report_.Told(name, PARCELKIT_ENTRY_FAILED, message, 0);
            Skip(index, name);
            return false;
        }
        char path[os::kMaxHostPath];
        ComposeOutputPath(folder_.c_str(), name.c_str(), path);
        const bool folderEntry = (info.attributes & os::kAttrDirectory) != 0;
        std::string target = path;
        if (!name.empty() && name.back() == '/')
            target.pop_back();
        const std::string parent = folderEntry ? target : FolderOf(target);
        std::string why;
        const Failure unusable = MakeFoldersInside(folder_, realFolder_, parent, &why);
        if (unusable.failed()) {
            Skip(index, name);
            return Fail(name, unusable, why);
        }
        if (folderEntry) {
            Skip(index, name);
            report_.Told(name, PARCELKIT_FOLDER_MADE, target, 0);
            return true;
        }

        // A link at the place is replaced as a link, whatever it leads to.
        uint32_t existing = 0;
        if (ItemAt(target.c_str(), &existing)) {
            if ((existing & os::kAttrDirectory) && !(existing & os::kAttrReparsePoint)) {
                Skip(index, name);
                return Fail(name,
                            MakeFailure(PARCELKIT_REASON_NOT_A_FOLDER, target.c_str(), nullptr),
                            Quoted(target) + " is a folder");
            }
            if (!request_.overwrite) {
                Skip(index, name);
                report_.Told(name, PARCELKIT_KEPT, target, info.uncompressedSize);
                return true;
            }
        }
        const std::string temporary = staging_->Item(std::to_string(index));
        const ReaderCall call(request_.reader);
        if (const ArchiveResult result = ExtractEntry(request_.reader, index, temporary.c_str())) {
            if (call.failure().reason == PARCELKIT_REASON_CANCELLED) {
                cancelled_ = true;
                return false;
            }
            // The text names the entry once, before the reason, and the file as the user will
            // look for it rather than the staging file it was written to.
            Failure detail = call.failure();
            detail.entry.clear();
            if (detail.path == temporary)
                detail.path = target;
            if (detail.reason == PARCELKIT_REASON_NONE)
                return Fail(name, MakeFailure(PARCELKIT_REASON_DAMAGED, nullptr, nullptr),
                            EntryProblem(result));
            // A full disk stops the extraction: every later entry would meet it too.
            stopped_ = detail.reason == PARCELKIT_REASON_SYSTEM &&
                       os::ErrorOfCode(detail.systemError) == os::Error::DiskFull;
            return Fail(name, detail,
                        FailureText(detail) + (stopped_ ? "; nothing more was extracted" : ""));
        }
        if (!os::ReplaceFile(temporary.c_str(), target.c_str())) {
            const os::SystemError error = os::LastError();
            os::DeleteFile(temporary.c_str());
            return Fail(name, MakeFailure(PARCELKIT_REASON_SYSTEM, target.c_str(), nullptr, error),
                        Quoted(target) + ": " + os::SystemErrorText(error));
        }
        report_.Told(name, PARCELKIT_EXTRACTED, target, info.uncompressedSize);
        return true;
    }

    // Counts an entry that is dealt with without its data being read (a folder, a kept file,
    // one that fails or is refused before) in the progress, as begun and with its bytes done,
    // so that the counts reach the totals.
    void Skip(int32_t index, const std::string& name) {
        ProgressObserver* const observer = operation_.observer;
        if (!observer)
            return;
        EntryInfo info;
        const uint32_t bytes =
            GetEntry(request_.reader, index, &info) == kArchiveOk ? info.uncompressedSize : 0;
        observer->EntryStarted(name.c_str());
        if (bytes > 0)
            observer->DataProcessed(bytes);
    }

    bool cancelled() const { return cancelled_; }
    // True after a failure that every later entry would meet too, such as a full disk.
    bool stopped() const { return stopped_; }

  private:
    // Reports the entry's failure, with `why` the text after "ARCHIVE: entry 'NAME': ".
    bool Fail(const std::string& name, const Failure& failure, const std::string& why) {
        const std::string text =
            Quoted(request_.archive) + ": entry " + Quoted(DisplayName(name)) + ": " + why;
        report_.Failed(failure.reason, text, failure.path, name, failure.systemError);
        report_.Told(name, PARCELKIT_ENTRY_FAILED, text, 0);
        return false;
    }

    const ExtractRequest& request_;
    Operation& operation_;
    const std::string& folder_;
    ExtractReport& report_;
    // The folder's canonical path, which the links on the way to an entry must stay within.
    std::string realFolder_;
    // One unpack or extract at a time in the folder.
    std::unique_ptr<DestinationLock> lock_;
    // Where each file is written before it is renamed into its place.
    std::unique_ptr<StagingFolder> staging_;
    bool cancelled_ = false;
    bool stopped_ = false;
};

} // namespace

int ExtractEntries(const ExtractRequest& request, Operation& operation, ExtractReport& report) {
    Selection selection;
    if (const int code = SelectEntries(request, &selection, report))
        return code;
    // Nothing is written when any chosen name would leave the folder.
    if (const int code = CheckNames(request.archive, request.folder, selection, report))
        return code;
    // Names this system cannot hold, or that land where an earlier chosen entry does, are
    // refused one by one; the others are extracted.
    const std::vector<bool> refused = RefuseUnheldNames(request, selection, report);
    bool ok = std::find(refused.begin(), refused.end(), true) == refused.end();
    Extraction extraction(request, operation, report);
    if (const int code = extraction.Prepare())
        return code;
    report.Chosen(selection.indexes);
    // Entries extracted before a cancel stay; the one it stops loses only its staged file.
    for (size_t i = 0; i < selection.indexes.size() && !extraction.stopped(); ++i) {
        if (refused[i]) {
            extraction.Skip(selection.indexes[i], selection.names[i]);
            continue;
        }
        // A cancel between entries stops before the next one.
        const bool cancelled = CheckCancelled(operation);
        ok &= !cancelled && extraction.Extract(selection.indexes[i], selection.names[i]);
        if (cancelled || extraction.cancelled()) {
            report.Cancelled();
            return kResultFailed;
        }
    }
    return ok ? kResultOk : kResultFailed;
}

} // namespace parcelkit

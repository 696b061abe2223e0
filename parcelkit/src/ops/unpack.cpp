#include "ops/unpack.h"

#include "core/operation.h"
#include "format/entry_names.h"
#include "ops/destination_lock.h"
#include "ops/folders.h"
#include "ops/open_as_unpacked.h"
#include "ops/staging.h"
#include "ops/threads.h"
#include "ops/unpack_commit.h"
#include "ops/unpack_workers.h"
#include "os/os.h"
#include "read/reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace parcelkit {

namespace {

bool IsNameSeparator(char c) {
    return c == '/' || c == '\\';
}

// The output path of an entry below the folder, with the platform's separators.
std::string OutputPath(const std::string& folder, const char* name) {
    std::string path = folder + os::kSeparator + name;
    for (size_t i = folder.size() + 1; i < path.size(); ++i)
        if (IsNameSeparator(path[i]))
            path[i] = os::kSeparator;
    return path;
}

// True when a component of the name is one that staging reserves.
bool HasStagingComponent(const char* name) {
    std::string component;
    for (const char* c = name;; ++c) {
        if (*c == '\0' || IsNameSeparator(*c)) {
            if (IsStagingName(component.c_str()))
                return true;
            if (*c == '\0')
                return false;
            component.clear();
        } else {
            component += *c;
        }
    }
}

// An open archive, closed when it goes, also when an exception passes.
using OpenReader = std::unique_ptr<ArchiveReader, ArchiveResult (*)(ArchiveReader*)>;

bool SameId(const os::FileId& a, const os::FileId& b) {
    return a.volume == b.volume && a.index == b.index;
}

// True when the file lies in the folder or anywhere below it, by identity: the folder is one
// of the folders above the file, found by cutting its canonical path (links followed, ".."
// gone) at its separators.
bool LiesBelow(const char* path, const char* folderPath) {
    os::FileId folder{};
    if (!os::GetPathId(folderPath, &folder))
        return false; // no folder yet: nothing will be cleared
    std::string file;
    if (!os::CanonicalPath(path, &file))
        return false; // no file: nothing to lose
    os::FileId id{};
    for (size_t cut = file.find_last_of(os::kSeparator); cut != std::string::npos;
         cut = cut == 0 ? std::string::npos : file.find_last_of(os::kSeparator, cut - 1)) {
        // A root keeps its separator: "/", "C:\\".
        std::string above = file.substr(0, cut);
        if (above.empty() || above.back() == ':')
            above += os::kSeparator;
        if (os::GetPathId(above.c_str(), &id) && SameId(id, folder))
            return true;
    }
    return false;
}

// Makes the folders of an unpack on one thread below a folder that exists, each with one
// call once its parent is known to exist: the folders made or found are remembered, so that
// no folder is asked for twice.
class FolderMaker {
  public:
    explicit FolderMaker(const std::string& base) { known_.insert(base); }

    // True when `folder`, below the base, is a folder afterwards.
    bool Make(const std::string& folder) {
        if (known_.count(folder) != 0)
            return true;
        const size_t cut = folder.find_last_of(os::kSeparator);
        if (cut == std::string::npos || !Make(folder.substr(0, cut)))
            return false;
        // Something already there (a file, for one) is for the whole chain's checks to judge.
        if (!os::CreateFolder(folder.c_str()) && !CreateFolderChain(folder.c_str()))
            return false;
        known_.insert(folder);
        return true;
    }

  private:
    std::unordered_set<std::string> known_;
};

// Extracts every entry on the caller's thread, one after another, below the folder: each
// entry's folders are created just before it is extracted.
bool UnpackInOrder(Operation& operation, const char* archivePath, const std::string& folder) {
    const OpenReader reader(OpenArchive(archivePath, operation), CloseReader);
    ArchiveReader* const archive = reader.get();
    if (!archive)
        return false;
    EntryInfo info;
    GetEntry(archive, -1, &info);
    const int32_t count = info.index;
    FolderMaker folders(folder);
    bool ok = true;
    for (int32_t index = 0; ok && index < count; ++index) {
        if (GetEntry(archive, index, &info) != kArchiveOk)
            return false;
        const std::string path = OutputPath(folder, info.name);
        const std::string parent = path.substr(0, path.find_last_of(os::kSeparator));
        if (!folders.Make(parent)) {
            // Another entry's file stands where this one's folder must go.
            RecordFailure(operation, PARCELKIT_REASON_SYSTEM, parent.c_str(), info.name,
                          os::LastError());
            return false;
        }
        ok = ExtractOne(operation, archive, index, path.c_str(), info.name) !=
             ExtractOutcome::Failed;
    }
    return ok;
}

// A hash of a path as file systems that ignore case compare it: two names that differ only
// in the case of ASCII letters may name one file. Paths that hash alike count as the same:
// at worst an unpack that could have used threads runs on one.
uint64_t FoldedPathHash(const char* path, size_t length) {
    uint64_t hash = 14695981039346656037u; // 64-bit FNV-1a
    for (size_t i = 0; i < length; ++i) {
        const char c = path[i];
        hash = (hash ^ uint8_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c)) * 1099511628211u;
    }
    return hash;
}

// The plan of an unpack on worker threads, gathered while the archive is checked: every
// entry with its output path and the folders it is the first to need, in the archive's order.
class ExtractionPlan {
  public:
    ExtractionPlan(const char* folderPath, int32_t count) : base_(std::strlen(folderPath) + 1) {
        jobs_.reserve(size_t(count));
        files_.reserve(size_t(count));
    }

    // Adds the entry `index`, described by `info`, whose output path is `path`.
    void Add(int32_t index, const EntryInfo& info, const char* path) {
        const bool folder = (info.attributes & os::kAttrDirectory) != 0;
        ExtractJob job{index, info.name, path, folder, info.uncompressedSize, {}};
        // The entries of one folder mostly follow each other: only a folder other than the
        // last entry's can need new ones.
        const size_t parentLength = size_t(std::strrchr(path, os::kSeparator) - path);
        if (lastParent_.compare(0, std::string::npos, path, parentLength) != 0) {
            lastParent_.assign(path, parentLength);
            for (size_t cut = lastParent_.find(os::kSeparator, base_);;
                 cut = lastParent_.find(os::kSeparator, cut + 1)) {
                const std::string level = lastParent_.substr(0, cut);
                if (level.size() >= base_ &&
                    folders_.insert(FoldedPathHash(level.data(), level.size())).second)
                    job.newFolders.push_back(level);
                if (cut == std::string::npos)
                    break;
            }
        }
        if (!folder)
            files_.push_back(FoldedPathHash(path, std::strlen(path)));
        jobs_.push_back(std::move(job));
    }

    // True when the entries may be extracted in any order: no file's path is also another
    // entry's file or folder, where which of them ends up there would depend on the order.
    bool Independent() {
        std::sort(files_.begin(), files_.end());
        if (std::adjacent_find(files_.begin(), files_.end()) != files_.end())
            return false;
        for (const uint64_t file : files_)
            if (folders_.count(file) != 0)
                return false;
        return true;
    }

    // Makes the folders the entries need, in the order an unpack on one thread makes them.
    // An entry whose folder cannot be made ends the plan before it: false, with the failure
    // recorded in `outcome`.
    bool MakeFolders(Outcome& outcome) {
        for (size_t i = 0; i < jobs_.size(); ++i) {
            const ExtractJob& job = jobs_[i];
            // Each new folder's parent is the destination or a folder made just before it.
            for (const std::string& level : job.newFolders) {
                if (!os::CreateFolder(level.c_str()) && !CreateFolderChain(level.c_str())) {
                    RecordFailure(outcome, PARCELKIT_REASON_SYSTEM, level.c_str(), job.name.c_str(),
                                  os::LastError());
                    jobs_.resize(i);
                    return false;
                }
            }
        }
        return true;
    }

    // Moves every path of the plan from below the folder it was made for to below `folder`.
    void Rebase(const std::string& folder) {
        const size_t old = base_ - 1;
        for (ExtractJob& job : jobs_) {
            job.path.replace(0, old, folder);
            for (std::string& level : job.newFolders)
                level.replace(0, old, folder);
        }
    }

    const std::vector<ExtractJob>& Jobs() const { return jobs_; }

  private:
    const size_t base_; // the length of the destination's path and a separator
    std::vector<ExtractJob> jobs_;
    std::unordered_set<uint64_t> folders_;
    std::vector<uint64_t> files_; // of the file entries' paths
    std::string lastParent_;
};

// True when the entry's name can be unpacked under `rules` and lands where no earlier entry
// does; else records why.
bool AcceptsName(Operation& operation, const char* archivePath, const EntryInfo& info,
                 const NameRules& rules, NameClashes& clashes) {
    const NameProblem problem = CheckEntryName(info.name, rules);
    if (problem == NameProblem::LeavesFolder) {
        RecordFailure(operation, PARCELKIT_REASON_UNSAFE_NAME, archivePath, info.name);
        return false;
    }
    Failure refused = MakeFailure(PARCELKIT_REASON_NAME_NOT_HELD, archivePath, info.name);
    if (problem == NameProblem::None &&
        clashes.Add(info.name, (info.attributes & os::kAttrDirectory) != 0, &refused.otherEntry))
        return true;
    refused.nameProblem = problem == NameProblem::None ? NameProblem::SameName : problem;
    operation.failure.Keep(std::move(refused));
    return false;
}

// Reads and checks the whole archive as the extraction will read it, before anything is
// touched: the central directory holds its count of headers, every entry is one the reader
// can extract, and every name leads to a place inside the folder that fits a path. The
// entries go into the plan, when there is one.
bool IsExtractable(Operation& operation, ArchiveReader* archive, const char* archivePath,
                   const char* folderPath, ExtractionPlan* plan) {
    Failure check;
    if (CheckDirectory(archive, &check) != kArchiveOk) {
        check.path = archivePath;
        operation.failure.Keep(std::move(check));
        return false;
    }
    EntryInfo info;
    GetEntry(archive, -1, &info);
    const int32_t count = info.index;
    const NameRules rules = NameRulesFor(folderPath);
    NameClashes clashes(rules);
    uint64_t bytes = 0;
    for (int32_t index = 0; index < count; ++index) {
        if (CheckEntry(archive, index, &info, &check) != kArchiveOk) {
            check.path = archivePath;
            operation.failure.Keep(std::move(check));
            return false;
        }
        char path[os::kMaxHostPath];
        if (!AcceptsName(operation, archivePath, info, rules, clashes))
            return false;
        if (HasStagingComponent(info.name)) {
            RecordFailure(operation, PARCELKIT_REASON_RESERVED_NAME, archivePath, info.name);
            return false;
        }
        // The entry is written below the staging folder first: its room counts too, and the
        // failure gives the length of that longer path.
        if (!ComposeOutputPath(folderPath, info.name, path) ||
            std::strlen(path) + kStagingPathRoom >= os::kMaxHostPath) {
            RecordFailure(
                operation, PARCELKIT_REASON_NAME_TOO_LONG, folderPath, info.name, 0,
                uint32_t(std::strlen(folderPath) + kStagingPathRoom + 1 + std::strlen(info.name)));
            return false;
        }
        if (plan)
            plan->Add(index, info, path);
        bytes += info.uncompressedSize;
    }
    if (operation.observer)
        operation.observer->TotalsKnown(uint64_t(count), bytes);
    return true;
}

// Extracts the planned entries on worker threads. The first failure in the archive's order
// decides: one of the entries, or else the one that ended the plan.
bool UnpackOnWorkers(Operation& operation, const Failure& planFailure, bool complete,
                     const char* archivePath, const std::vector<ExtractJob>& plan,
                     unsigned threads) {
    const size_t done = ExtractOnWorkers(operation, archivePath, plan, threads);
    if (done < plan.size())
        return false;
    if (complete)
        return true;
    operation.failure.Keep(planFailure);
    return false;
}

// Makes the destination a folder when it is none yet. False, with the failure recorded, when
// it cannot be made or a file stands there; `made` receives the highest folder this call made.
bool MakeDestination(Operation& operation, const char* folderPath, std::string* made) {
    os::FindData found;
    if (os::FindFirstOwned(folderPath, &found)) {
        if (found.attributes & os::kAttrDirectory)
            return true;
        RecordFailure(operation, PARCELKIT_REASON_NOT_A_FOLDER, folderPath, nullptr);
        return false;
    }
    if (CreateFolderChain(folderPath, made))
        return true;
    RecordFailure(operation,
                  os::LastError() == os::Error::AlreadyExists ? PARCELKIT_REASON_NOT_A_FOLDER
                                                              : PARCELKIT_REASON_SYSTEM,
                  folderPath, nullptr, os::LastError());
    RemoveFolderChain(folderPath, *made);
    return false;
}

// Extracts every entry into the staging folder: on worker threads by the plan, when there is
// one, else one after another, each entry's folders created just before it.
bool UnpackIntoStaging(Operation& operation, const char* archivePath, const char* folderPath,
                       const std::string& staging, ExtractionPlan* plan, unsigned threads) {
    bool ok = false;
    if (!plan) {
        operation.threadsUsed = 1;
        ok = UnpackInOrder(operation, archivePath, staging);
    } else {
        plan->Rebase(staging);
        Outcome planned;
        const bool complete = plan->MakeFolders(planned);
        ok = UnpackOnWorkers(operation, planned.failure, complete, archivePath, plan->Jobs(),
                             threads);
    }
    // The user knows the destination, not the staging folder inside it.
    std::string& failed = operation.failure.path;
    if (!ok && failed.compare(0, staging.size(), staging) == 0)
        failed.replace(0, staging.size(), folderPath);
    return ok;
}

// Unpacks into a staging folder inside the destination, holding the destination's lock
// throughout. Only when all arrived does the staged tree take the place of the old contents;
// until then, and after any failure, the destination's contents stay as they were and the
// staging folder goes again.
bool UnpackIntoFolder(Operation& operation, const char* archivePath, const char* folderPath,
                      ExtractionPlan* plan, unsigned threads) {
    std::string made;
    if (!MakeDestination(operation, folderPath, &made))
        return false;
    bool ok = false;
    {
        const DestinationLock lock(operation, folderPath, "unpack");
        if (lock.held()) {
            StagingFolder staging(folderPath, "unpack");
            if (staging.path().empty())
                RecordFailure(operation, PARCELKIT_REASON_SYSTEM, folderPath, nullptr,
                              os::LastError());
            else
                ok = UnpackIntoStaging(operation, archivePath, folderPath, staging.path(), plan,
                                       threads) &&
                     // A cancel that comes once the commit has begun is too late: it finishes.
                     !CheckCancelled(operation) && CommitStagedTree(operation, folderPath, staging);
        }
    }
    // The folders this unpack made go again when it fails.
    if (!ok)
        RemoveFolderChain(folderPath, made);
    return ok;
}

} // namespace

ArchiveReader* ProbeArchive(Operation& operation, const char* archivePath, const KindInfo* kind) {
    if (kind)
        SetSignatures(operation.signatures, kind->kind);
    if (ArchiveReader* archive = OpenArchive(archivePath, operation))
        return archive;
    if (operation.failure.reason == PARCELKIT_REASON_OUT_OF_MEMORY)
        return nullptr; // no other kind's signatures would find memory either
    SetSignatures(operation.signatures, FallbackKind().kind);
    return OpenArchive(archivePath, operation);
}

bool UnpackArchive(Operation& operation, const char* archivePath, const char* folderPath) {
    return UnpackArchiveAs(operation, archivePath, folderPath, KindAsUnpacked(archivePath));
}

bool UnpackArchiveAs(Operation& operation, const char* archivePath, const char* folderPath,
                     const KindInfo* kind) {
    OpenReader probe(ProbeArchive(operation, archivePath, kind), CloseReader);
    if (!probe)
        return false;
    // With threads, the check gathers the plan for them as it reads the entries.
    const unsigned threads = ThreadCount(operation.threads);
    std::unique_ptr<ExtractionPlan> plan;
    if (threads > 1) {
        EntryInfo count;
        GetEntry(probe.get(), -1, &count);
        plan.reset(new ExtractionPlan(folderPath, count.index));
    }
    const bool extractable =
        IsExtractable(operation, probe.get(), archivePath, folderPath, plan.get());
    probe.reset();
    if (plan && !plan->Independent())
        plan.reset();
    return extractable && OutsideDestination(operation, archivePath, folderPath) &&
           UnpackIntoFolder(operation, archivePath, folderPath, plan.get(), threads);
}

bool OutsideDestination(Operation& operation, const char* archivePath, const char* folderPath) {
    if (!LiesBelow(archivePath, folderPath))
        return true;
    RecordFailure(operation, PARCELKIT_REASON_INSIDE_DESTINATION, archivePath, nullptr);
    return false;
}

bool ComposeOutputPath(const char* folderPath, const char* name, char (&path)[os::kMaxHostPath]) {
    const size_t folderLength = std::strlen(folderPath);
    const size_t nameLength = std::strlen(name);
    if (folderLength + 1 + nameLength >= os::kMaxHostPath)
        return false;
    std::memcpy(path, folderPath, folderLength);
    path[folderLength] = os::kSeparator;
    char* out = path + folderLength + 1;
    for (size_t i = 0; i <= nameLength; ++i)
        out[i] = IsNameSeparator(name[i]) ? os::kSeparator : name[i];
    return true;
}

} // namespace parcelkit

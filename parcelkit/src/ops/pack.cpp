#include "ops/pack.h"

#include "core/operation.h"
#include "format/entry_names.h"
#include "format/format.h"
#include "ops/pack_pipeline.h"
#include "ops/staging.h"
#include "ops/threads.h"
#include "os/os.h"
#include "write/writer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace parcelkit {

namespace {

// The length the buffer's first `keep` characters, a separator when `keep` is not 0, and
// `name` come to.
size_t ExtendedLength(size_t keep, const char* name) {
    return keep + (keep ? 1 : 0) + std::strlen(name);
}

// Sets the buffer to its first `keep` characters, a separator when `keep` is not 0, and
// `name`. False, with the buffer unchanged, when the result does not fit.
template <size_t Size> bool Extend(char (&buffer)[Size], size_t keep, const char* name) {
    const size_t length = ExtendedLength(keep, name);
    if (length >= Size)
        return false;
    const size_t nameLength = length - keep - (keep ? 1 : 0);
    if (keep)
        buffer[keep++] = os::kSeparator;
    std::memcpy(buffer + keep, name, nameLength + 1);
    return true;
}

bool IsDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool SameId(const os::FileId& a, const os::FileId& b) {
    return a.volume == b.volume && a.index == b.index;
}

bool Contains(const std::vector<os::FileId>& ids, const os::FileId& id) {
    for (const os::FileId& each : ids)
        if (SameId(each, id))
            return true;
    return false;
}

// The last component of a path.
const char* BaseName(const char* path) {
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == os::kSeparator)
            name = c + 1;
    return name;
}

// Notes a file that the pack writes or replaces, when it exists.
void AddOwnFile(Walk& walk, const char* path) {
    os::FileId id{};
    if (os::GetPathId(path, &id))
        walk.own[walk.ownCount++] = {BaseName(path), id};
}

// True when the item in the walk's source path is one of the pack's own files. Only an item
// of the same name is looked up: a link or another spelling of the path leads to the same
// name, and a look-up of every file would cost a system call each.
bool IsOwnFile(const Walk& walk, const char* itemName) {
    for (size_t i = 0; i < walk.ownCount; ++i) {
        os::FileId id{};
        if (std::strcmp(itemName, walk.own[i].name) == 0 && os::GetPathId(walk.sourcePath, &id) &&
            SameId(id, walk.own[i].id))
            return true;
    }
    return false;
}

// Adds one item found in the folder being walked, and everything below it.
bool AddItem(Walk& walk, const os::FindData& item);

// Adds the entries of the folder in the walk's source path, under the name in its entry name
// buffer, and of every folder below it.
bool WalkCurrent(Walk& walk) {
    char* const sourcePath = walk.sourcePath;
    char* const entryName = walk.entryName;
    std::vector<os::FileId>& ancestors = walk.ancestors;
    const size_t sourceLength = std::strlen(sourcePath);
    const size_t nameLength = std::strlen(entryName);

    os::FileId id{};
    if (!os::GetPathId(sourcePath, &id)) {
        RecordFailure(walk.outcome, PARCELKIT_REASON_SYSTEM, sourcePath, nullptr, os::LastError());
        return false;
    }
    if (Contains(ancestors, id)) {
        RecordFailure(walk.outcome, PARCELKIT_REASON_LINK_LOOP, sourcePath, nullptr);
        return false;
    }
    // The search pattern lives on the heap: the walk recurses once per folder level.
    const std::string pattern = std::string(sourcePath, sourceLength) + os::kSeparator + '*';
    if (pattern.size() >= os::kMaxHostPath) {
        RecordFailure(walk.outcome, PARCELKIT_REASON_NAME_TOO_LONG, sourcePath, nullptr, 0,
                      uint32_t(pattern.size()));
        return false;
    }

    ancestors.push_back(id);
    bool ok;
    os::FindData item{};
    const os::SearchHandle search = os::FindFirstOwned(pattern.c_str(), &item);
    if (!search) {
        ok = os::LastError() == os::Error::NoMoreFiles;
        if (!ok) // a folder that cannot be listed, for want of permission for one
            RecordFailure(walk.outcome, PARCELKIT_REASON_SYSTEM, sourcePath, nullptr,
                          os::LastError());
    } else {
        for (;;) {
            // Staging items are work in progress, of this pack or another operation.
            if (!IsDotOrDotDot(item.name) && !IsStagingName(item.name)) {
                const bool pathFits = Extend(walk.sourcePath, sourceLength, item.name);
                ok = pathFits && Extend(walk.entryName, nameLength, item.name);
                if (!ok) {
                    // The name buffer still holds the item before: the failure names this one,
                    // with the length of the path or stored name that does not fit.
                    const std::string path =
                        std::string(sourcePath, sourceLength) + os::kSeparator + item.name;
                    const size_t length =
                        pathFits ? ExtendedLength(nameLength, item.name) : path.size();
                    RecordFailure(walk.outcome, PARCELKIT_REASON_NAME_TOO_LONG, path.c_str(),
                                  nullptr, 0, uint32_t(length));
                }
                ok = ok && AddItem(walk, item);
                if (!ok)
                    break;
            }
            if (!os::FindNext(search.get(), &item)) {
                ok = os::LastError() == os::Error::NoMoreFiles;
                if (!ok)
                    RecordFailure(walk.outcome, PARCELKIT_REASON_SYSTEM, sourcePath, nullptr,
                                  os::LastError());
                break;
            }
        }
    }
    ancestors.pop_back();
    sourcePath[sourceLength] = '\0';
    entryName[nameLength] = '\0';
    return ok;
}

// True when the operation's filter, if any, lets the item in the walk's buffers in.
bool Included(const Walk& walk, const os::FindData& item) {
    if (!walk.settings.include)
        return true;
    std::string name = walk.entryName;
    std::replace(name.begin(), name.end(), os::kSeparator, '/');
    return walk.settings.include(name.c_str(), (item.attributes & os::kAttrDirectory) != 0);
}

bool AddItem(Walk& walk, const os::FindData& item) {
    if (CheckCancelled(walk.settings, walk.outcome))
        return false;
    // An item left out is not looked at any further: its name need not be one to store.
    if (!Included(walk, item))
        return true;
    // A name that would not come back as it is: refused rather than stored under another.
    const bool topLevel = std::strcmp(walk.entryName, item.name) == 0;
    if (const NameProblem problem = CheckItemName(item.name, topLevel);
        problem != NameProblem::None) {
        Failure refused =
            MakeFailure(PARCELKIT_REASON_NAME_NOT_HELD, walk.sourcePath, walk.entryName);
        refused.nameProblem = problem;
        walk.outcome.failure.Keep(std::move(refused));
        return false;
    }
    if (item.attributes & os::kAttrDirectory)
        return walk.sink.Add(walk.entryName, nullptr) && WalkCurrent(walk);
    if (IsOwnFile(walk, item.name))
        return true;
    // The listing names a FIFO, socket or device, which no pack opens: opening one may wait
    // for the other end or act on the device. The writer opens only files listed as files.
    if (item.attributes & os::kAttrDevice) {
        RecordFailure(walk.outcome, PARCELKIT_REASON_SPECIAL_FILE, walk.sourcePath, walk.entryName);
        return false;
    }
    return walk.sink.Add(walk.entryName, walk.sourcePath);
}

// The pack on the caller's thread alone: each entry is added as the walk finds it.
class DirectSink final : public WalkSink {
  public:
    explicit DirectSink(ArchiveWriter* archive) : archive_(archive) {}
    bool Add(const char* name, const char* sourcePath) override {
        return AddEntry(archive_, name, sourcePath, sourcePath ? kSourceFile : kSourceFolder) ==
               kArchiveOk;
    }

  private:
    ArchiveWriter* archive_;
};

// Counts the entries of a walk, and stops it at the first one an archive cannot hold.
class CountingSink final : public WalkSink {
  public:
    bool Add(const char* name, const char*) override {
        if (++count_ <= kMaxEntries)
            return true;
        overflow_ = name;
        return false;
    }
    // The first entry beyond the format's count, or empty.
    const std::string& overflow() const { return overflow_; }

  private:
    uint32_t count_ = 0;
    std::string overflow_;
};

// True unless the tree below `folderPath` holds more entries than an archive can: a walk of
// the names alone, before any file is read or compressed. A walk that fails for another reason
// decides nothing here: the pack meets that failure in its own order. With the caller's filter
// fewer may be chosen, and the filter is asked once about each item, by the pack itself: the
// writer refuses the entry past the limit.
bool EntriesFit(Operation& operation, const char* folderPath, const char* archivePath) {
    if (operation.include)
        return true;
    Settings names;
    names.cancel = operation.cancel;
    Outcome counted;
    CountingSink sink;
    Walk walk{names, counted, sink, {}, {}, {}};
    std::strcpy(walk.sourcePath, folderPath);
    AddOwnFile(walk, archivePath);
    if (WalkFolder(walk) || sink.overflow().empty())
        return true;
    RecordFailure(operation, PARCELKIT_REASON_ENTRY_COUNT, archivePath, sink.overflow().c_str(), 0,
                  kMaxEntries);
    return false;
}

// Walks the tree below `folderPath` into the archive, with worker threads when the operation
// has more than one thread.
bool WalkIntoArchive(Operation& operation, ArchiveWriter* archive, const char* folderPath,
                     const char* archivePath) {
    const unsigned threads = ThreadCount(operation.threads);
    if (threads <= 1) {
        operation.threadsUsed = 1;
        DirectSink sink(archive);
        Walk walk{operation, operation, sink, {}, {}, {}};
        std::strcpy(walk.sourcePath, folderPath);
        AddOwnFile(walk, archivePath);
        return WalkFolder(walk);
    }
    // The walk runs ahead of the writer: the entries it found before a failure of its own are
    // still appended, and one of them that fails comes first in the walk's order, so the
    // walk's failure is recorded only after them.
    Outcome walked;
    PackPipeline pipeline(archive, threads);
    operation.threadsUsed = pipeline.threads();
    Walk walk{operation, walked, pipeline, {}, {}, {}};
    std::strcpy(walk.sourcePath, folderPath);
    AddOwnFile(walk, archivePath);
    const bool complete = WalkFolder(walk);
    const bool written = pipeline.Finish();
    if (!complete)
        operation.failure.Keep(walked.failure);
    return written && complete;
}

// The new archive while it is written: a file in a staging folder beside the archive (beside
// the file a link leads to, when the archive's path is a link). It replaces the archive only
// once it is complete; until then, and after any failure, the archive stays as it was and the
// staging folder goes again.
class StagedArchive {
  public:
    StagedArchive(Operation& operation, const char* archivePath)
        : archivePath_(os::FollowLinks(archivePath)), staging_(FolderOf(archivePath_), "pack") {
        if (staging_.path().empty()) {
            RecordFailure(operation, PARCELKIT_REASON_SYSTEM, archivePath, nullptr,
                          os::LastError());
            return;
        }
        writer_ = CreateArchive(staging_.Item(kStagedFileName).c_str(), operation, true);
    }
    ~StagedArchive() {
        if (writer_)
            CloseArchive(writer_);
    }
    StagedArchive(const StagedArchive&) = delete;
    StagedArchive& operator=(const StagedArchive&) = delete;

    ArchiveWriter* writer() const { return writer_; }

    // Closes the new archive and puts it in the old one's place; false, with the old archive
    // as it was, when the close or the move fails.
    bool Complete(Operation& operation) {
        ArchiveWriter* writer = writer_;
        writer_ = nullptr;
        // A cancel that comes after the last entry still keeps the old archive: the move
        // below is the last moment it can.
        if (CloseArchive(writer) != kArchiveOk || CheckCancelled(operation))
            return false;
        const std::string staged = staging_.Item(kStagedFileName);
        if (os::ReplaceFile(staged.c_str(), archivePath_.c_str()))
            return true;
        RecordFailure(operation, PARCELKIT_REASON_SYSTEM, archivePath_.c_str(), nullptr,
                      os::LastError());
        return false;
    }

  private:
    const std::string archivePath_;
    StagingFolder staging_;
    ArchiveWriter* writer_ = nullptr;
};

} // namespace

bool WalkFolder(Walk& walk) {
    walk.ancestors.clear();
    return WalkCurrent(walk);
}

bool PackFolder(Operation& operation, const char* archivePath, const char* folderPath) {
    if (const KindInfo* kind = KindOfPath(archivePath))
        SetSignatures(operation.signatures, kind->kind);
    const size_t folderLength = std::strlen(folderPath);
    if (folderLength >= os::kMaxHostPath) {
        RecordFailure(operation, PARCELKIT_REASON_NAME_TOO_LONG, folderPath, nullptr, 0,
                      uint32_t(folderLength));
        return false;
    }
    // A commit that a killed unpack left in the folder is finished before the folder is read.
    if (!SettleLeftovers(folderPath)) {
        RecordFailure(operation, PARCELKIT_REASON_SYSTEM, folderPath, nullptr, os::LastError());
        return false;
    }
    if (!EntriesFit(operation, folderPath, archivePath))
        return false;
    StagedArchive staged(operation, archivePath);
    if (!staged.writer())
        return false;
    return WalkIntoArchive(operation, staged.writer(), folderPath, archivePath) &&
           staged.Complete(operation);
}

} // namespace parcelkit

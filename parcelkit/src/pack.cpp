#include "pack.h"

#include "format.h"
#include "operation.h"
#include "os/os.h"
#include "pack_pipeline.h"
#include "writer.h"

#include <cstring>
#include <vector>

namespace parcelkit {

namespace {

// Sets the buffer to its first `keep` characters, a separator when `keep` is not 0, and
// `name`. False, with the buffer unchanged, when the result does not fit.
bool Extend(char* buffer, size_t keep, const char* name) {
    const size_t nameLength = std::strlen(name);
    const size_t length = keep + (keep ? 1 : 0) + nameLength;
    if (length >= kMaxPath)
        return false;
    if (keep)
        buffer[keep++] = os::kSeparator;
    std::memcpy(buffer + keep, name, nameLength + 1);
    return true;
}

bool IsDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool Contains(const std::vector<os::FileId>& ids, const os::FileId& id) {
    for (const os::FileId& each : ids)
        if (each.volume == id.volume && each.index == id.index)
            return true;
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
        RecordFailure(walk.operation, FailureReason::System, sourcePath, nullptr, os::LastError());
        return false;
    }
    if (Contains(ancestors, id))
        return false;
    char pattern[kMaxPath];
    std::memcpy(pattern, sourcePath, sourceLength + 1);
    if (!Extend(pattern, sourceLength, "*")) {
        RecordFailure(walk.operation, FailureReason::NameTooLong, sourcePath, nullptr);
        return false;
    }

    ancestors.push_back(id);
    bool ok;
    os::FindData item{};
    os::Search* search = os::FindFirst(pattern, &item);
    if (!search) {
        ok = os::LastError() == os::Error::NoMoreFiles;
    } else {
        for (;;) {
            if (!IsDotOrDotDot(item.name)) {
                ok = Extend(entryName, nameLength, item.name) &&
                     Extend(sourcePath, sourceLength, item.name);
                if (!ok)
                    RecordFailure(walk.operation, FailureReason::NameTooLong, sourcePath,
                                  item.name);
                ok = ok && AddItem(walk, item);
                if (!ok)
                    break;
            }
            if (!os::FindNext(search, &item)) {
                ok = os::LastError() == os::Error::NoMoreFiles;
                break;
            }
        }
        os::FindClose(search);
    }
    ancestors.pop_back();
    sourcePath[sourceLength] = '\0';
    entryName[nameLength] = '\0';
    return ok;
}

bool AddItem(Walk& walk, const os::FindData& item) {
    if (item.attributes & os::kAttrDirectory)
        return walk.sink.Add(walk.entryName, nullptr) && WalkCurrent(walk);
    return walk.sink.Add(walk.entryName, walk.sourcePath);
}

// The pack on the caller's thread alone: each entry is added as the walk finds it.
class DirectSink final : public EntrySink {
  public:
    explicit DirectSink(ArchiveWriter* archive) : archive_(archive) {}
    bool Add(const char* name, const char* sourcePath) override {
        return AddEntry(archive_, name, sourcePath, sourcePath ? kSourceFile : kSourceFolder) ==
               kArchiveOk;
    }

  private:
    ArchiveWriter* archive_;
};

// Walks the tree below `folderPath` into the archive, with worker threads when the operation
// has more than one thread.
bool WalkIntoArchive(Operation& operation, ArchiveWriter* archive, const char* folderPath) {
    const unsigned threads = ThreadCount(operation.threads);
    if (threads <= 1) {
        DirectSink sink(archive);
        Walk walk{operation, sink, {}, {}, {}};
        std::strcpy(walk.sourcePath, folderPath);
        return WalkFolder(walk);
    }
    // The walk runs ahead of the writer: the entries it found before a failure of its own are
    // still appended, and one of them that fails comes first in the walk's order, so the
    // walk's failure is recorded only after them.
    Operation walkFailure;
    PackPipeline pipeline(archive, threads);
    Walk walk{walkFailure, pipeline, {}, {}, {}};
    std::strcpy(walk.sourcePath, folderPath);
    const bool walked = WalkFolder(walk);
    const bool written = pipeline.Finish();
    if (!walked && operation.failure.reason == FailureReason::None)
        operation.failure = walkFailure.failure;
    return written && walked;
}

} // namespace

bool WalkFolder(Walk& walk) {
    walk.ancestors.clear();
    return WalkCurrent(walk);
}

bool PackFolder(Operation& operation, const char* archivePath, const char* folderPath) {
    if (const KindInfo* kind = KindOfPath(archivePath))
        SetSignatures(operation.signatures, kind->kind);
    const size_t folderLength = std::strlen(folderPath);
    if (folderLength >= kMaxPath) {
        RecordFailure(operation, FailureReason::NameTooLong, folderPath, nullptr);
        return false;
    }
    ArchiveWriter* archive = CreateArchive(archivePath, operation);
    if (!archive)
        return false;
    const bool walked = WalkIntoArchive(operation, archive, folderPath);
    const bool closed = CloseArchive(archive) == kArchiveOk;
    return walked && closed;
}

} // namespace parcelkit

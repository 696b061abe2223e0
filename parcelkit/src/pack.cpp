#include "pack.h"

#include "format.h"
#include "os/os.h"
#include "pack_pipeline.h"
#include "writer.h"

#include <cstring>
#include <vector>

namespace parcelkit {

namespace {

// The walk buffers: the absolute path of the item being visited and the name it is stored
// under. They keep their last contents between packs.
char gSourcePath[kMaxPath];
char gEntryName[kMaxPath];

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
bool AddItem(EntrySink& sink, const os::FindData& item, std::vector<os::FileId>& ancestors);

// `ancestors` holds the folders on the walk's path above the current one: a folder that is
// one of them (reached through a link) would be walked forever, so it fails the walk.
bool Walk(EntrySink& sink, std::vector<os::FileId>& ancestors) {
    const size_t sourceLength = std::strlen(gSourcePath);
    const size_t nameLength = std::strlen(gEntryName);

    os::FileId id{};
    if (!os::GetPathId(gSourcePath, &id) || Contains(ancestors, id))
        return false;
    char pattern[kMaxPath];
    std::memcpy(pattern, gSourcePath, sourceLength + 1);
    if (!Extend(pattern, sourceLength, "*"))
        return false;

    ancestors.push_back(id);
    bool ok;
    os::FindData item{};
    os::Search* search = os::FindFirst(pattern, &item);
    if (!search) {
        ok = os::LastError() == os::Error::NoMoreFiles;
    } else {
        for (;;) {
            if (!IsDotOrDotDot(item.name)) {
                ok = Extend(gEntryName, nameLength, item.name) &&
                     Extend(gSourcePath, sourceLength, item.name) && AddItem(sink, item, ancestors);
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
    gSourcePath[sourceLength] = '\0';
    gEntryName[nameLength] = '\0';
    return ok;
}

bool AddItem(EntrySink& sink, const os::FindData& item, std::vector<os::FileId>& ancestors) {
    if (item.attributes & os::kAttrDirectory)
        return sink.Add(gEntryName, nullptr) && Walk(sink, ancestors);
    return sink.Add(gEntryName, gSourcePath);
}

// The pack on the caller's thread alone: each entry is added as the walk finds it.
class DirectSink final : public EntrySink {
  public:
    explicit DirectSink(ArchiveHandle* archive) : archive_(archive) {}
    bool Add(const char* name, const char* sourcePath) override {
        return AddEntry(archive_, name, sourcePath, sourcePath ? kSourceFile : kSourceFolder) ==
               kArchiveOk;
    }

  private:
    ArchiveHandle* archive_;
};

// Walks the tree into the archive, with worker threads when there is more than one thread.
// The entries found before a failure of the walk still go in, as they would on one thread.
bool WalkIntoArchive(ArchiveHandle* archive, unsigned threads) {
    if (threads <= 1) {
        DirectSink sink(archive);
        return WalkFolder(sink);
    }
    PackPipeline pipeline(archive, threads);
    const bool walked = WalkFolder(pipeline);
    return pipeline.Finish() && walked;
}

} // namespace

bool WalkFolder(EntrySink& sink) {
    std::vector<os::FileId> ancestors;
    return Walk(sink, ancestors);
}

bool PackFolder(const char* archivePath, const char* folderPath) {
    if (const KindInfo* kind = KindOfPath(archivePath))
        SetSignatures(kind->kind);
    std::memset(gEntryName, 0, sizeof gEntryName);
    const size_t folderLength = std::strlen(folderPath);
    if (folderLength >= kMaxPath)
        return false;
    std::memcpy(gSourcePath, folderPath, folderLength + 1);

    ArchiveHandle* handle = CreateArchive(archivePath);
    if (!handle)
        return false;
    const bool walked = WalkIntoArchive(handle, ThreadCount(0));
    const bool closed = CloseArchive(handle) == kArchiveOk;
    return walked && closed;
}

} // namespace parcelkit

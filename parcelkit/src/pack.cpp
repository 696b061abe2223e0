#include "pack.h"

#include "format.h"
#include "os/os.h"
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

// A file the pack itself writes or replaces; the walk leaves it out when it meets it.
struct OwnFile {
    const char* name; // its last path component
    os::FileId id;
};

struct WalkState {
    explicit WalkState(ArchiveHandle* archive) : handle(archive) {}

    ArchiveHandle* handle;
    // The folders on the walk's path above the current one: a folder that is one of them
    // (reached through a link) would be walked forever, so it fails the walk.
    std::vector<os::FileId> ancestors;
    OwnFile own[2] = {};
    size_t ownCount = 0;

    void AddOwnFile(const char* path) {
        os::FileId id{};
        if (os::GetPathId(path, &id))
            own[ownCount++] = {BaseName(path), id};
    }

    // True for the item in the source path buffer when it is one of the pack's own files.
    // Only an item of the same name is looked up: a link or another spelling of the path
    // leads to the same name, and a look-up for every file would cost a system call each.
    bool IsOwnFile(const char* itemName) const {
        for (size_t i = 0; i < ownCount; ++i) {
            os::FileId id{};
            if (std::strcmp(itemName, own[i].name) == 0 && os::GetPathId(gSourcePath, &id) &&
                SameId(id, own[i].id))
                return true;
        }
        return false;
    }
};

// Adds one item found in the folder being walked, and everything below it.
bool AddItem(WalkState& walk, const os::FindData& item);

bool Walk(WalkState& walk) {
    const size_t sourceLength = std::strlen(gSourcePath);
    const size_t nameLength = std::strlen(gEntryName);

    os::FileId id{};
    if (!os::GetPathId(gSourcePath, &id) || Contains(walk.ancestors, id))
        return false;
    char pattern[kMaxPath];
    std::memcpy(pattern, gSourcePath, sourceLength + 1);
    if (!Extend(pattern, sourceLength, "*"))
        return false;

    walk.ancestors.push_back(id);
    bool ok;
    os::FindData item{};
    os::Search* search = os::FindFirst(pattern, &item);
    if (!search) {
        ok = os::LastError() == os::Error::NoMoreFiles;
    } else {
        for (;;) {
            if (!IsDotOrDotDot(item.name)) {
                ok = Extend(gEntryName, nameLength, item.name) &&
                     Extend(gSourcePath, sourceLength, item.name) && AddItem(walk, item);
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
    walk.ancestors.pop_back();
    gSourcePath[sourceLength] = '\0';
    gEntryName[nameLength] = '\0';
    return ok;
}

bool AddItem(WalkState& walk, const os::FindData& item) {
    if (item.attributes & os::kAttrDirectory)
        return AddEntry(walk.handle, gEntryName, nullptr, kSourceFolder) == kArchiveOk &&
               Walk(walk);
    if (walk.IsOwnFile(item.name))
        return true;
    return AddEntry(walk.handle, gEntryName, gSourcePath, kSourceFile) == kArchiveOk;
}

// The number of names StagedArchive tries before it gives up.
constexpr unsigned kStagingNames = 256;

// The new archive while it is written: a file beside the archive, named like it with the
// last three characters of its name replaced by "~" and two hex digits (so that its path is
// no longer), created where nothing is yet. It replaces the archive only once it is
// complete; until then, and after any failure, the archive stays as it was and the staging
// file goes again.
class StagedArchive {
  public:
    explicit StagedArchive(const char* archivePath) : archivePath_(archivePath) {
        const size_t length = std::strlen(archivePath);
        const size_t nameLength = std::strlen(BaseName(archivePath));
        const size_t keep = nameLength > 3 ? length - 3 : length;
        if (keep + 3 >= kMaxPath)
            return;
        std::memcpy(path_, archivePath, keep);
        static const char kHex[] = "0123456789abcdef";
        for (unsigned attempt = 0; attempt < kStagingNames && !handle_; ++attempt) {
            const unsigned number = (Seed() + attempt) % kStagingNames;
            path_[keep] = '~';
            path_[keep + 1] = kHex[number / 16];
            path_[keep + 2] = kHex[number % 16];
            path_[keep + 3] = '\0';
            handle_ = CreateArchive(path_, true);
            if (!handle_ && os::LastError() != os::Error::AlreadyExists)
                break;
        }
        created_ = handle_ != nullptr;
    }
    ~StagedArchive() {
        if (handle_)
            CloseArchive(handle_);
        if (created_ && !replaced_)
            os::DeleteFile(path_);
    }
    StagedArchive(const StagedArchive&) = delete;
    StagedArchive& operator=(const StagedArchive&) = delete;

    ArchiveHandle* handle() const { return handle_; }
    const char* path() const { return path_; }

    // Closes the new archive and puts it in the old one's place; false, with the old archive
    // as it was, when the close or the move fails.
    bool Complete() {
        ArchiveHandle* handle = handle_;
        handle_ = nullptr;
        replaced_ = CloseArchive(handle) == kArchiveOk && os::ReplaceFile(path_, archivePath_);
        return replaced_;
    }

  private:
    // Packs that run at the same time try different names first.
    static unsigned Seed() { return unsigned(os::SystemTimeAsFileTime() / 10000); }

    const char* archivePath_;
    char path_[kMaxPath] = {};
    ArchiveHandle* handle_ = nullptr;
    bool created_ = false;
    bool replaced_ = false;
};

} // namespace

bool WalkFolder(ArchiveHandle* handle) {
    WalkState walk{handle};
    return Walk(walk);
}

bool PackFolder(const char* archivePath, const char* folderPath) {
    if (const KindInfo* kind = KindOfPath(archivePath))
        SetSignatures(kind->kind);
    std::memset(gEntryName, 0, sizeof gEntryName);
    const size_t folderLength = std::strlen(folderPath);
    if (folderLength >= kMaxPath)
        return false;
    std::memcpy(gSourcePath, folderPath, folderLength + 1);

    // A folder at the archive path can never be replaced by the archive.
    os::FindData found;
    if (os::Search* search = os::FindFirst(archivePath, &found)) {
        os::FindClose(search);
        if (found.attributes & os::kAttrDirectory)
            return false;
    }
    StagedArchive staged(archivePath);
    if (!staged.handle())
        return false;
    WalkState walk{staged.handle()};
    walk.AddOwnFile(archivePath);
    walk.AddOwnFile(staged.path());
    return Walk(walk) && staged.Complete();
}

} // namespace parcelkit

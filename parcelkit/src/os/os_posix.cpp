// POSIX implementation of the platform layer.
//
// Windows notions are mapped as follows: read-only = the owner has no write permission;
// hidden = the name begins with "."; system = never; archive = every regular file;
// creation time = the birth time where the file system reports it, else the modification
// time. Files opened without sharing are remembered by device and inode for as long as they
// are open, and a second open of such a file fails as a sharing violation would.
#include "core/filetime.h"
#include "os/os.h"
#include "os/os_faults.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace parcelkit::os {

static_assert(kMaxHostPath == PATH_MAX, "host paths take PATH_MAX bytes");

namespace {

// Takes the exclusive lock on `fd` without waiting; true when another open file holds it. A
// file system without locks holds none, and leaves operations unguarded, as it leaves programs.
bool HeldByAnother(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

thread_local SystemError lastError{0, Error::None};

// Records a failure that the layer itself decides on, with the errno value that names it.
bool Fail(Error reason, int code) {
    lastError = SystemError{uint32_t(code), reason};
    return false;
}

Error FromErrno(int code) {
    switch (code) {
    case ENOENT:
    case ENOTDIR:
        return Error::FileNotFound;
    case EEXIST:
        return Error::AlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return Error::AccessDenied;
    case ENOSPC:
    case EDQUOT:
        return Error::DiskFull;
    default:
        return Error::Other;
    }
}

bool FailErrno() {
    const int code = errno;
    return Fail(FromErrno(code), code);
}

// FILETIME of a POSIX time: 100 ns intervals since 1601-01-01.
constexpr uint64_t kUnixEpochAsFileTime =
    uint64_t(kPosixEpochOffsetSeconds) * kFileTimeUnitsPerSecond;

uint64_t ToFileTime(const timespec& ts) {
    return kUnixEpochAsFileTime + uint64_t(ts.tv_sec) * kFileTimeUnitsPerSecond +
           uint64_t(ts.tv_nsec) / 100;
}

timespec FromFileTime(uint64_t fileTime) {
    timespec ts{};
    const int64_t units = int64_t(fileTime - kUnixEpochAsFileTime);
    ts.tv_sec = units / int64_t(kFileTimeUnitsPerSecond);
    ts.tv_nsec = (units % int64_t(kFileTimeUnitsPerSecond)) * 100;
    if (ts.tv_nsec < 0) {
        ts.tv_sec -= 1;
        ts.tv_nsec += 1000000000;
    }
    return ts;
}

// Files held open without sharing, by device and inode. Every open asks and registers under
// the one lock, so that two threads never both get a file that one of them holds alone.
std::mutex exclusiveMutex;
std::vector<std::pair<dev_t, ino_t>> exclusiveFiles;

bool IsHeldLocked(dev_t dev, ino_t ino) {
    for (const auto& held : exclusiveFiles)
        if (held.first == dev && held.second == ino)
            return true;
    return false;
}

bool IsHeldExclusively(dev_t dev, ino_t ino) {
    std::lock_guard<std::mutex> lock(exclusiveMutex);
    return IsHeldLocked(dev, ino);
}

// True when this process holds any file without sharing: only then may a path need a look.
bool AnyHeldExclusively() {
    std::lock_guard<std::mutex> lock(exclusiveMutex);
    return !exclusiveFiles.empty();
}

// Admits an open of the file unless it is held without sharing; an open without sharing
// then holds it. False when it is held.
bool Admit(dev_t dev, ino_t ino, bool exclusive) {
    std::lock_guard<std::mutex> lock(exclusiveMutex);
    if (IsHeldLocked(dev, ino))
        return false;
    if (exclusive)
        exclusiveFiles.emplace_back(dev, ino);
    return true;
}

void Release(dev_t dev, ino_t ino) {
    std::lock_guard<std::mutex> lock(exclusiveMutex);
    for (auto it = exclusiveFiles.begin(); it != exclusiveFiles.end(); ++it) {
        if (it->first == dev && it->second == ino) {
            exclusiveFiles.erase(it);
            return;
        }
    }
}

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The attributes that the kind of an item and its name give, without its permissions.
uint32_t KindAttributes(const char* name, bool isDirectory) {
    uint32_t attributes = isDirectory ? kAttrDirectory : kAttrArchive;
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        attributes |= kAttrHidden;
    return attributes;
}

// No errno names a special file refused for reading; this one comes closest.
constexpr int kSpecialFileCode = EINVAL;

// A FIFO, socket or device: anything but a regular file or a folder.
bool IsSpecial(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode);
}

uint32_t AttributesOf(const char* name, const struct stat& st) {
    return KindAttributes(name, S_ISDIR(st.st_mode)) | (st.st_mode & S_IWUSR ? 0 : kAttrReadOnly);
}

} // namespace

struct File {
    int fd;
    std::string path;
    bool exclusive;
    dev_t dev;
    ino_t ino;
    // The file's information as it was opened, current (openedCurrent) until the handle
    // writes or sets times: GetFileInfo right after the open needs no second system call. Of
    // a file created by an open that does not hold it, only the kind is known.
    struct statx opened;
    bool openedCurrent;
};

struct Search {
    DIR* dir;         // null for a search for one exact path, already answered
    std::string path; // the folder being enumerated
};

SystemError LastError() {
    return lastError;
}

void RestoreLastError(SystemError error) {
    lastError = error;
}

void FailInvalidData() {
    Fail(Error::Other, EINVAL);
}

Error ErrorOfCode(uint32_t code) {
    return FromErrno(int(code));
}

std::string SystemErrorText(uint32_t code) {
    char buffer[256];
    // The GNU strerror_r may answer with a static text instead of filling the buffer.
    return ::strerror_r(int(code), buffer, sizeof buffer);
}

bool AbsolutePath(const char* base, const char* path, char* out, size_t size) {
    if (path[0] != '/' && !base)
        return false;
    const std::string full = path[0] == '/' ? std::string(path) : std::string(base) + path;
    std::string normal;
    for (size_t begin = 0; begin < full.size();) {
        size_t end = full.find('/', begin);
        if (end == std::string::npos)
            end = full.size();
        const size_t length = end - begin;
        if (length > 0 && !(length == 1 && full[begin] == '.'))
            normal.append(1, '/').append(full, begin, length);
        begin = end + 1;
    }
    if (normal.empty())
        normal = "/";
    if (normal.size() >= size)
        return false;
    std::memcpy(out, normal.c_str(), normal.size() + 1);
    return true;
}

namespace {

// The name with the case of its ASCII letters flipped; false when it holds none.
bool FlipCase(std::string* name) {
    bool flipped = false;
    for (char& c : *name) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        else
            continue;
        flipped = true;
    }
    return flipped;
}

// Whether the folder `folder` finds its item `name` under the name with flipped case;
// nothing when the name holds no letter to flip.
int LooksUpIgnoringCase(const std::string& folder, const std::string& name) {
    std::string flipped = name;
    if (!FlipCase(&flipped))
        return -1;
    struct stat item {};
    struct stat other {};
    if (::lstat((folder + '/' + name).c_str(), &item) != 0)
        return -1;
    return ::lstat((folder + '/' + flipped).c_str(), &other) == 0 && other.st_dev == item.st_dev &&
           other.st_ino == item.st_ino;
}

} // namespace

bool FolderIgnoresCase(const char* folderPath) {
    // An item of the folder tells of the folder itself.
    // The listing is closed also when a look-up runs out of memory.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folderPath), ::closedir);
    if (dir) {
        int answer = -1;
        while (answer < 0) {
            const dirent* item = ::readdir(dir.get());
            if (!item)
                break;
            answer = LooksUpIgnoringCase(folderPath, item->d_name);
        }
        if (answer >= 0)
            return answer == 1;
    }
    // Else the folder's own name, or the nearest existing one above it, in its parent: a new
    // folder takes after the folder it is made in.
    std::string path(folderPath);
    while (!path.empty()) {
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos)
            return LooksUpIgnoringCase(".", path) == 1;
        const int answer =
            LooksUpIgnoringCase(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
        if (answer >= 0)
            return answer == 1;
        path.resize(slash);
    }
    return false;
}

bool NameInCodePage(const char* name, std::string* shown) {
    *shown = name;
    return true;
}

File* OpenFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
               uint32_t flagsAndAttributes) {
    int flags = O_CLOEXEC;
    if ((access & kReadWrite) == kReadWrite)
        flags |= O_RDWR;
    else if (access & kWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (flagsAndAttributes & kFlagWriteThrough)
        flags |= O_DSYNC;
    // Opening a FIFO waits for its other end, and a device reads without end: what is read
    // must be a regular file, known before the open (from the caller's listing, or else
    // looked up here). The open itself never waits.
    const bool reading = access & kRead;
    flags |= O_NONBLOCK;
    struct stat target {};
    if (reading && !(flagsAndAttributes & kFlagListedFile) && ::stat(path, &target) == 0 &&
        IsSpecial(target.st_mode)) {
        Fail(Error::SpecialFile, kSpecialFileCode);
        return nullptr;
    }

    // A file is truncated only once it is admitted: one held without sharing is never touched.
    switch (disposition) {
    case kCreateAlways:
    case kOpenAlways:
        flags |= O_CREAT;
        break;
    case kCreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    default:
        break;
    }
    const mode_t writable = (flagsAndAttributes & kAttrReadOnly) ? 0 : 0222;
    const mode_t runnable = (flagsAndAttributes & kFlagOwnerExecute) ? 0111 : 0;
    const mode_t mode = 0444 | writable | runnable;
    const int fd = ::open(path, flags, mode);
    if (fd < 0) {
        FailErrno();
        return nullptr;
    }
    // A file this open created and does not hold is new, regular and held by nobody: there
    // is nothing to look at or to admit.
    const bool exclusive = share == kShareNone;
    const bool fresh = disposition == kCreateNew && !exclusive;
    struct statx stx {};
    stx.stx_mode = S_IFREG | mode;
    if (!fresh && ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
        FailErrno();
        ::close(fd);
        return nullptr;
    }
    struct stat st {};
    st.st_mode = stx.stx_mode;
    st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    st.st_ino = stx.stx_ino;
    if (S_ISDIR(st.st_mode)) {
        Fail(Error::AccessDenied, EISDIR);
        ::close(fd);
        return nullptr;
    }
    if (reading && IsSpecial(st.st_mode)) {
        Fail(Error::SpecialFile, kSpecialFileCode);
        ::close(fd);
        return nullptr;
    }
    if (!fresh && !Admit(st.st_dev, st.st_ino, exclusive)) {
        Fail(Error::SharingViolation, EBUSY);
        ::close(fd);
        return nullptr;
    }
    // Other processes see the hold through an exclusive flock; a file system without locks
    // leaves it to the registry.
    if (exclusive && HeldByAnother(fd)) {
        Fail(Error::SharingViolation, EBUSY);
        Release(st.st_dev, st.st_ino);
        ::close(fd);
        return nullptr;
    }
    const bool truncate = disposition == kCreateAlways && stx.stx_size > 0;
    if (truncate && ::ftruncate(fd, 0) != 0) {
        FailErrno();
        if (exclusive)
            Release(st.st_dev, st.st_ino);
        ::close(fd);
        return nullptr;
    }
    // A device written to (a full disk's stand-in, for one) blocks as a file does.
    if (IsSpecial(st.st_mode))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Creating over an existing file keeps its permissions on POSIX; Windows gives the new
    // file the requested attributes.
    const bool readOnly = flagsAndAttributes & kAttrReadOnly;
    const bool fixMode = disposition == kCreateAlways && readOnly == ((st.st_mode & S_IWUSR) != 0);
    if (fixMode)
        ::fchmod(fd, readOnly ? (st.st_mode & 07555) : (st.st_mode | S_IWUSR));

    try {
        return new File{
            fd, path, exclusive, st.st_dev, st.st_ino, stx, !fresh && !fixMode && !truncate};
    } catch (...) {
        // No handle without memory: the file is let go, and one this call made goes again,
        // before the want of memory goes on to the caller.
        if (exclusive)
            Release(st.st_dev, st.st_ino);
        ::close(fd);
        if (disposition == kCreateNew)
            ::unlink(path);
        throw;
    }
}

void CloseFile(File* file) {
    if (!file)
        return;
    if (file->exclusive)
        Release(file->dev, file->ino);
    ::close(file->fd);
    delete file;
}

bool ReadFile(File* file, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    auto* out = static_cast<char*>(buffer);
    while (*done < count) {
        const ssize_t n = ::read(file->fd, out + *done, count - *done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FailErrno();
        }
        if (n == 0)
            break;
        *done += uint32_t(n);
        // A regular file reads short only at its end: no second call to hear it again.
        if (*done < count && S_ISREG(file->opened.stx_mode))
            break;
    }
    return true;
}

namespace {

// The part of a write of `count` bytes that the free-space limit lets through.
uint32_t WritableBytes(File* file, uint32_t count) {
    struct stat st {};
    const off_t position = ::lseek(file->fd, 0, SEEK_CUR);
    if (position < 0 || ::fstat(file->fd, &st) != 0)
        return count; // the write itself will report the problem
    return faults::Grant(uint64_t(position), uint64_t(st.st_size), count);
}

} // namespace

bool WriteFile(File* file, const void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    file->openedCurrent = false;
    const uint32_t writable = faults::LimitSet() ? WritableBytes(file, count) : count;
    const auto* in = static_cast<const char*>(buffer);
    while (*done < writable) {
        const ssize_t n = ::write(file->fd, in + *done, writable - *done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FailErrno();
        }
        *done += uint32_t(n);
    }
    return writable == count || Fail(Error::DiskFull, ENOSPC);
}

bool SeekFile(File* file, uint64_t offset) {
    if (::lseek(file->fd, off_t(offset), SEEK_SET) < 0)
        return FailErrno();
    return true;
}

bool TruncateFile(File* file) {
    const off_t position = ::lseek(file->fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->fd, position) != 0)
        return FailErrno();
    return true;
}

bool GetFileSize(File* file, uint64_t* size) {
    struct stat st {};
    if (::fstat(file->fd, &st) != 0)
        return FailErrno();
    *size = uint64_t(st.st_size);
    return true;
}

bool IsDiskFile(File* file) {
    return S_ISREG(file->opened.stx_mode); // the kind of a file never changes
}

bool GetFileInfo(File* file, FileInfo* info) {
    struct statx stx = file->opened;
    if (!file->openedCurrent &&
        ::statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return FailErrno();
    struct stat st {};
    st.st_mode = stx.stx_mode;
    info->attributes = AttributesOf(BaseName(file->path.c_str()), st);
    info->size = stx.stx_size;
    auto toTimespec = [](const statx_timestamp& t) { return timespec{t.tv_sec, t.tv_nsec}; };
    info->writeTime = ToFileTime(toTimespec(stx.stx_mtime));
    info->accessTime = ToFileTime(toTimespec(stx.stx_atime));
    info->creationTime =
        (stx.stx_mask & STATX_BTIME) ? ToFileTime(toTimespec(stx.stx_btime)) : info->writeTime;
    info->executable = S_ISREG(stx.stx_mode) && (stx.stx_mode & S_IXUSR);
    return true;
}

bool GetPathId(const char* path, FileId* id) {
    struct stat st {};
    if (::stat(path, &st) != 0)
        return FailErrno();
    id->volume = uint64_t(st.st_dev);
    id->index = uint64_t(st.st_ino);
    return true;
}

bool SetFileTimes(File* file, uint64_t /*creationTime*/, uint64_t accessTime, uint64_t writeTime) {
    file->openedCurrent = false;
    const timespec times[2] = {FromFileTime(accessTime), FromFileTime(writeTime)};
    if (::futimens(file->fd, times) != 0)
        return FailErrno();
    return true;
}

bool FlushFile(File* file) {
    if (::fsync(file->fd) != 0)
        return FailErrno();
    return true;
}

bool SetFileAttributes(const char* path, uint32_t attributes) {
    struct stat st {};
    if (::lstat(path, &st) != 0)
        return FailErrno();
    if (S_ISLNK(st.st_mode))
        return true; // a link has no permissions of its own
    const mode_t mode =
        (attributes & kAttrReadOnly) ? (st.st_mode & 07555) : (st.st_mode | S_IWUSR);
    if (::chmod(path, mode & 07777) != 0)
        return FailErrno();
    return true;
}

bool DeleteFile(const char* path) {
    // A folder fails with EISDIR (or EPERM), both AccessDenied.
    struct stat st {};
    if (AnyHeldExclusively() && ::lstat(path, &st) == 0 && !S_ISDIR(st.st_mode) &&
        !S_ISLNK(st.st_mode) && IsHeldExclusively(st.st_dev, st.st_ino))
        return Fail(Error::SharingViolation, EBUSY);
    if (::unlink(path) != 0)
        return FailErrno();
    return true;
}

bool ReplaceFile(const char* from, const char* to) {
    if (::rename(from, to) != 0)
        return FailErrno();
    return true;
}

bool MoveItem(const char* from, const char* to) {
    struct stat st {};
    if (AnyHeldExclusively()) {
        if (::lstat(from, &st) != 0)
            return FailErrno();
        if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode) && IsHeldExclusively(st.st_dev, st.st_ino))
            return Fail(Error::SharingViolation, EBUSY);
    }
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return FailErrno();
    // A file system without RENAME_NOREPLACE: the check and the move are two steps.
    if (::lstat(to, &st) == 0)
        return Fail(Error::AlreadyExists, EEXIST);
    if (::rename(from, to) != 0)
        return FailErrno();
    return true;
}

struct FolderHold {
    int fd;
};

FolderHold* HoldFolder(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        FailErrno();
        return nullptr;
    }
    if (HeldByAnother(fd)) {
        ::close(fd);
        Fail(Error::SharingViolation, EBUSY);
        return nullptr;
    }
    try {
        return new FolderHold{fd};
    } catch (...) {
        ::close(fd);
        throw;
    }
}

bool FolderInUse(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = HeldByAnother(fd);
    ::close(fd); // lets go of the lock this look took
    return held;
}

void ReleaseFolder(FolderHold* hold) {
    if (!hold)
        return;
    ::close(hold->fd);
    delete hold;
}

struct FolderLock {
    int fd;
    std::string path;
};

namespace {

// What the holder of the lock file wrote into it.
std::string ReadHolder(int fd) {
    char text[64];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    return n > 0 ? std::string(text, size_t(n)) : std::string();
}

} // namespace

FolderLock* TryLockFolder(const char* path, const std::string& holder, std::string* otherHolder) {
    for (;;) {
        const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            FailErrno();
            return nullptr;
        }
        // A file system without locks leaves operations unguarded, as it leaves programs.
        if (HeldByAnother(fd)) {
            *otherHolder = ReadHolder(fd);
            ::close(fd);
            Fail(Error::SharingViolation, EBUSY);
            return nullptr;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(path, &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            if (::ftruncate(fd, 0) != 0 ||
                ::pwrite(fd, holder.data(), holder.size(), 0) != ssize_t(holder.size())) {
                FailErrno();
                ::unlink(path);
                ::close(fd);
                return nullptr;
            }
            try {
                return new FolderLock{fd, path};
            } catch (...) {
                ::unlink(path);
                ::close(fd);
                throw;
            }
        }
        // The holder before removed the file on its way out: the lock is on a file that no
        // path leads to any more.
        ::close(fd);
    }
}

void UnlockFolder(FolderLock* lock) {
    if (!lock)
        return;
    ::unlink(lock->path.c_str());
    ::close(lock->fd);
    delete lock;
}

bool CanonicalPath(const char* path, std::string* canonical) {
    char* const resolved = ::realpath(path, nullptr);
    if (!resolved)
        return FailErrno();
    try {
        canonical->assign(resolved);
    } catch (...) {
        std::free(resolved);
        throw;
    }
    std::free(resolved);
    return true;
}

void Pause(uint32_t milliseconds) {
    timespec time{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000};
    while (::nanosleep(&time, &time) != 0 && errno == EINTR) {
    }
}

std::string FollowLinks(const char* path) {
    std::string current(path);
    std::vector<char> target(4096);
    for (int links = 0; links < 40; ++links) {
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size() - 1);
        if (n < 0)
            break;
        const std::string next(target.data(), size_t(n));
        const size_t slash = current.rfind('/');
        current = next[0] == '/' || slash == std::string::npos
                      ? next
                      : current.substr(0, slash + 1) + next;
    }
    return current;
}

bool CreateFolder(const char* path) {
    if (::mkdir(path, 0777) != 0)
        return FailErrno();
    return true;
}

bool RemoveFolder(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link to a folder goes as a link, never by what it points to.
        struct stat target {};
        if (::stat(path, &target) != 0 || !S_ISDIR(target.st_mode))
            return Fail(Error::Other, ENOTDIR);
        if (::unlink(path) != 0)
            return FailErrno();
        return true;
    }
    if (::rmdir(path) != 0)
        return FailErrno();
    return true;
}

uint32_t GetCurrentFolder(char* buffer, uint32_t size) {
    std::vector<char> cwd(4096);
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE) {
            FailErrno();
            return 0;
        }
        cwd.resize(cwd.size() * 2);
    }
    const size_t length = std::strlen(cwd.data());
    if (length >= size)
        return uint32_t(length + 1);
    std::memcpy(buffer, cwd.data(), length + 1);
    return uint32_t(length);
}

std::string TempFolder() {
    const char* folder = std::getenv("TMPDIR");
    std::string result = folder && folder[0] == '/' ? folder : "/tmp";
    if (result.back() != '/')
        result += '/';
    return result;
}

namespace {

// Fills `data` for the item `name` of folder `folder`. Links are followed, as Windows
// reports the target's attributes for them, and marked as reparse points; a dangling link
// reads as a file. FIFOs, sockets and devices are marked as such.
// `folderFd` is the enumerated folder's descriptor, or -1 to look the item up by path.
// `type` is the kind the folder listing gives (a dirent's d_type): a folder or a file needs
// no system call, a link or an item of unknown kind is looked up.
bool Describe(int folderFd, const std::string& folder, const char* name, unsigned char type,
              FindData* data) {
    const size_t length = std::strlen(name);
    if (length >= sizeof data->name)
        return Fail(Error::Other, ENAMETOOLONG);
    std::memcpy(data->name, name, length + 1);
    bool isLink = type == DT_LNK;
    bool isDirectory = type == DT_DIR;
    bool isDevice = type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
    if (type == DT_UNKNOWN || isLink) {
        const std::string full = folderFd >= 0 || folder.empty() ? name : folder + "/" + name;
        const int at = folderFd >= 0 ? folderFd : AT_FDCWD;
        struct stat st {};
        if (!isLink) {
            if (::fstatat(at, full.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return FailErrno();
            isLink = S_ISLNK(st.st_mode);
        }
        // A dangling link reads as a file.
        const bool known = !isLink || ::fstatat(at, full.c_str(), &st, 0) == 0;
        isDirectory = known && S_ISDIR(st.st_mode);
        isDevice = known && IsSpecial(st.st_mode);
    }
    data->attributes = KindAttributes(name, isDirectory) | (isLink ? kAttrReparsePoint : 0) |
                       (isDevice ? kAttrDevice : 0);
    return true;
}

bool NextEntry(Search* search, FindData* data) {
    errno = 0;
    if (dirent* entry = ::readdir(search->dir))
        return Describe(::dirfd(search->dir), search->path, entry->d_name, entry->d_type, data);
    if (errno != 0)
        return FailErrno();
    return Fail(Error::NoMoreFiles, 0);
}

} // namespace

Search* FindFirst(const char* pattern, FindData* data) {
    std::string path(pattern);
    const bool wildcard = path.size() >= 2 && path.compare(path.size() - 2, 2, "/*") == 0;
    if (!wildcard) {
        // An exact path: it names one existing item, or nothing. A trailing separator never
        // matches, as on Windows.
        if (path.empty() || path.back() == '/') {
            Fail(Error::FileNotFound, ENOENT);
            return nullptr;
        }
        const size_t slash = path.rfind('/');
        // The folder part keeps its "/" when the item lies right below the root.
        const std::string folder =
            slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            FailErrno();
            return nullptr;
        }
        if (!Describe(-1, folder, path.c_str() + (slash == std::string::npos ? 0 : slash + 1),
                      DT_UNKNOWN, data))
            return nullptr;
        return new Search{nullptr, folder};
    }
    path.resize(path.size() - 2);
    DIR* dir = ::opendir(path.empty() ? "/" : path.c_str());
    if (!dir) {
        FailErrno();
        return nullptr;
    }
    Search* search = nullptr;
    try {
        search = new Search{dir, path};
    } catch (...) {
        // No search without memory: the folder is let go before the want of memory goes on.
        ::closedir(dir);
        throw;
    }
    bool found = false;
    try {
        found = NextEntry(search, data);
    } catch (...) {
        FindClose(search); // the first entry's look took memory that was not there
        throw;
    }
    if (!found) {
        const SystemError error = lastError;
        FindClose(search);
        lastError = error;
        return nullptr;
    }
    return search;
}

bool FindNext(Search* search, FindData* data) {
    if (!search->dir)
        return Fail(Error::NoMoreFiles, 0);
    return NextEntry(search, data);
}

void FindClose(Search* search) {
    if (!search)
        return;
    if (search->dir)
        ::closedir(search->dir);
    delete search;
}

namespace {

// The system time now, or the frozen time of the tests.
timespec Now() {
    if (const uint64_t frozen = faults::gFrozenClock.load())
        return FromFileTime(frozen);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

} // namespace

uint64_t SystemTimeAsFileTime() {
    timespec now = Now();
    now.tv_nsec -= now.tv_nsec % 1000000; // SYSTEMTIME has milliseconds
    return ToFileTime(now);
}

uint64_t LocalTimeAsFileTime() {
    timespec now = Now();
    ::tzset();
    struct tm local {};
    ::localtime_r(&now.tv_sec, &local);
    now.tv_sec += local.tm_gmtoff;
    now.tv_nsec -= now.tv_nsec % 1000000;
    return ToFileTime(now);
}

int32_t TimeZoneBiasMinutes() {
    ::tzset();
    return int32_t(::timezone / 60);
}

void* AllocatePages(size_t size) {
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void FreePages(void* pages, size_t size) {
    ::munmap(pages, size);
}

} // namespace parcelkit::os

// The platform layer: every file, folder and time service the library uses.
//
// The calls follow the Windows file API closely (the library's home platform), so the
// archive code above states exactly what it asks of the system: access, sharing,
// creation disposition and attributes. os_win32.cpp passes them straight through;
// os_posix.cpp maps them onto POSIX as described in docs/architecture.md.
//
// Nothing outside src/os/ includes <windows.h> or POSIX headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#ifdef _WIN32
// <windows.h>, where a file includes it before this header, turns these names into macros for
// the ANSI functions; the platform layer's functions keep their own names.
#undef DeleteFile
#undef ReplaceFile
#undef SetFileAttributes
#endif

namespace parcelkit::os {

// Path conventions of the platform. kWindowsNames: the file system refuses the names Windows
// refuses (see entry_names.h). kMaxHostPath: the bytes a path on this system may take, its NUL
// included (MAX_PATH of the ANSI calls on Windows, PATH_MAX on POSIX); buffers and checks for
// paths of the host use it, while stored names keep the format's own limit.
#ifdef _WIN32
constexpr char kSeparator = '\\';
constexpr bool kWindowsNames = true;
constexpr size_t kMaxHostPath = 260;
#else
constexpr char kSeparator = '/';
constexpr bool kWindowsNames = false;
constexpr size_t kMaxHostPath = 4096;
#endif

// The absolute form of `path` in `out` (`size` bytes with the NUL); false when it does not
// fit or cannot be had. A relative path goes after `base`, the current folder with its
// separator (null: relative paths do not resolve). A trailing separator goes, except at a
// root, and so do "." components and doubled separators.
// Windows reads the path as the system does (GetFullPathNameA): a drive letter or a leading
// separator makes it absolute, "\x" being the root of the current drive and "\\server\share"
// a UNC path; ".." components are collapsed and "/" becomes "\".
// POSIX: absolute when it begins with "/"; ".." stays, since behind a link it leads elsewhere
// than to the folder above in the text.
bool AbsolutePath(const char* base, const char* path, char* out, size_t size);

// True when the file system of the folder (or, where it does not exist yet, of the folder it
// would be made in) takes names that differ only in the case of their letters as one name.
// Always on Windows. On POSIX a look-up: an existing item whose name holds a letter, asked
// for again with the case of its letters flipped, found as the same inode.
bool FolderIgnoresCase(const char* folderPath);

// The stored name as this system reads it, as UTF-8 in `shown`: on Windows through the ANSI
// code page, the name that unpacking creates; on POSIX the bytes as they are. False on Windows
// when the bytes are no text of the code page, or when outside a UTF-8 code page they read as
// UTF-8 text beyond ASCII: a name of another system, which arrives here under other letters.
bool NameInCodePage(const char* name, std::string* shown);

// Windows file attribute bits, used on every platform.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
// A link (symbolic link or junction). Only FindData carries it; the other bits of FindData
// describe what the link points to.
constexpr uint32_t kAttrReparsePoint = 0x400;
// Neither a file nor a folder: a FIFO, socket or device, itself or where a link leads. Only
// FindData carries it, on POSIX.
constexpr uint32_t kAttrDevice = 0x40;

// The portable reasons a call failed.
enum class Error {
    None,
    NoMoreFiles,      // ERROR_NO_MORE_FILES
    FileNotFound,     // ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND
    AlreadyExists,    // ERROR_ALREADY_EXISTS / ERROR_FILE_EXISTS
    SharingViolation, // ERROR_SHARING_VIOLATION / ERROR_LOCK_VIOLATION: another holds the file
    AccessDenied,     // ERROR_ACCESS_DENIED
    DiskFull,         // ERROR_DISK_FULL
    SpecialFile,      // POSIX: a FIFO, socket or device, which is never opened for reading
    Other,
};

// The last failure of this thread: the system's own code (errno on POSIX, GetLastError() on
// Windows) and its portable reason. It converts to the code and compares with a reason.
struct SystemError {
    uint32_t code;
    Error reason;

    operator uint32_t() const { return code; }
    bool operator==(Error other) const { return reason == other; }
    bool operator!=(Error other) const { return reason != other; }
};
SystemError LastError();
// Makes an earlier failure the last one again, once the cleanup after it is done.
void RestoreLastError(SystemError error);
// Makes the last failure the system's "invalid data" (EINVAL, ERROR_INVALID_DATA): a file the
// library wrote itself holds what it never writes.
void FailInvalidData();

// The portable reason of a code of SystemError.
Error ErrorOfCode(uint32_t code);

// The system's text for a code of SystemError (strerror / FormatMessageA), without a
// trailing full stop or line break.
std::string SystemErrorText(uint32_t code);

// ---- Files ------------------------------------------------------------------------------

struct File; // an open file; owned by the caller until CloseFile

enum Access : uint32_t { kRead = 1, kWrite = 2, kReadWrite = 3 };
enum Share : uint32_t { kShareNone = 0, kShareRead = 1 };
enum Disposition : uint32_t {
    kCreateAlways, // create, or truncate an existing file
    kOpenExisting, // fail when the file does not exist
    kOpenAlways,   // open, or create when missing
    kCreateNew,    // create; fail with Error::AlreadyExists when anything exists at the path
};
// Flags beside the attribute bits of OpenFile.
constexpr uint32_t kFlagWriteThrough = 0x80000000;
// The caller has just listed the path as a file (FindData without kAttrDevice): on POSIX the
// open skips the look at the path's kind before opening. What is open is checked all the same.
constexpr uint32_t kFlagListedFile = 0x00400000;
// A file created for a program its owner may run: on POSIX it is created with the execute
// permissions (0777, or 0555 read-only, less the umask) instead of 0666 or 0444. Windows has
// no such permission and ignores it.
constexpr uint32_t kFlagOwnerExecute = 0x00200000;

// CreateFileA. `flagsAndAttributes` holds attribute bits (used when a file is created),
// kFlagWriteThrough, kFlagListedFile and kFlagOwnerExecute. Returns null on failure (LastError
// tells why). A file opened with kShareNone cannot be opened again, by this process or (on Windows)
// another, until closed; on POSIX such a file also carries an exclusive flock, so that another
// process that opens it without sharing fails as well. On POSIX only regular files are opened for
// reading: a FIFO, socket or device, reached directly or through a link, fails with
// Error::SpecialFile, and no open ever waits. A file created with kCreateNew and kShareRead is
// one that nobody else knows yet: on POSIX its open makes no further system call.
File* OpenFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
               uint32_t flagsAndAttributes);
void CloseFile(File* file);

// An open file owned by its holder: CloseFile closes it when the holder goes.
struct FileCloser {
    void operator()(File* file) const { CloseFile(file); }
};
using FileHandle = std::unique_ptr<File, FileCloser>;

// OpenFile, with the file owned by the handle; empty on failure.
inline FileHandle OpenOwnedFile(const char* path, uint32_t access, uint32_t share,
                                uint32_t disposition, uint32_t flagsAndAttributes) {
    return FileHandle(OpenFile(path, access, share, disposition, flagsAndAttributes));
}

// ReadFile / WriteFile: *done receives the number of bytes transferred (0 at the end of the
// file). False only when the call itself failed. A read returns fewer bytes than asked for
// only at the end of the file.
bool ReadFile(File* file, void* buffer, uint32_t count, uint32_t* done);
bool WriteFile(File* file, const void* buffer, uint32_t count, uint32_t* done);

// Sets the position from the start of the file.
bool SeekFile(File* file, uint64_t offset);
// SetEndOfFile: the file ends at its current position.
bool TruncateFile(File* file);
bool GetFileSize(File* file, uint64_t* size);
// GetFileType() == FILE_TYPE_DISK: a regular file on a disk, not a pipe or device.
bool IsDiskFile(File* file);

// GetFileInformationByHandle: attributes (kAttr* bits), size and the three times as
// FILETIME values (100 ns since 1601-01-01, UTC).
// `executable` tells whether the file is a program its owner may run: on POSIX the owner's
// execute permission; on Windows the file's content, a DOS executable header whose pointer
// (offset 60) leads to a "PE\0\0", "NE", "LE" or "MZ" signature at least 52 bytes before
// the end of a file longer than 40 bytes. The read position is unchanged by the call.
struct FileInfo {
    uint32_t attributes;
    uint64_t size;
    uint64_t creationTime;
    uint64_t accessTime;
    uint64_t writeTime;
    bool executable;
};
bool GetFileInfo(File* file, FileInfo* info);

// SetFileTime. On POSIX the creation time cannot be set and is ignored.
bool SetFileTimes(File* file, uint64_t creationTime, uint64_t accessTime, uint64_t writeTime);

// fsync / FlushFileBuffers: what was written reaches the disk before the call returns.
bool FlushFile(File* file);

// ---- Paths and folders --------------------------------------------------------------------

bool SetFileAttributes(const char* path, uint32_t attributes);
bool DeleteFile(const char* path);
// Moves the file to `to`, replacing a file there in one step: MoveFileExA with
// MOVEFILE_REPLACE_EXISTING on Windows, rename() on POSIX. Both lie in the same file system.
bool ReplaceFile(const char* from, const char* to);
// Moves a file, folder or link (never what a link points to) to `to` in the same file system,
// failing with Error::AlreadyExists when anything is there: MoveFileExA without replacing on
// Windows, renameat2 with RENAME_NOREPLACE on POSIX. A file held open without sharing fails
// with Error::SharingViolation, on POSIX too.
bool MoveItem(const char* from, const char* to);
// CreateDirectoryA: fails with Error::AlreadyExists when anything exists at the path.
bool CreateFolder(const char* path);
// RemoveDirectoryA: removes an empty folder, or a link to a folder (the link itself).
bool RemoveFolder(const char* path);

// GetCurrentDirectoryA into a buffer of `size` bytes. Returns the length without the NUL,
// 0 on failure, or a value >= size when the buffer is too small (nothing is written then).
uint32_t GetCurrentFolder(char* buffer, uint32_t size);

// The system's folder for temporary files, ending with the separator (GetTempPathA; on
// POSIX $TMPDIR when it is an absolute path, else /tmp/). Empty when it cannot be had.
std::string TempFolder();

// FindFirstFileA / FindNextFileA / FindClose. The pattern is either an exact path or a
// folder followed by the separator and "*". Names are at most 259 bytes; a longer name
// fails the search with Error::Other.
// On POSIX a folder listing tells only the kind of an item, so FindData carries no
// read-only bit there (deleting a file does not depend on its own permissions on POSIX);
// GetFileInfo reports it.
struct FindData {
    char name[260];
    uint32_t attributes; // kAttr* bits
};
struct Search;
Search* FindFirst(const char* pattern, FindData* data); // null on failure: see LastError()
bool FindNext(Search* search, FindData* data);          // false at the end: NoMoreFiles
void FindClose(Search* search);

// A search owned by its holder: FindClose ends it when the holder goes.
struct SearchCloser {
    void operator()(Search* search) const { FindClose(search); }
};
using SearchHandle = std::unique_ptr<Search, SearchCloser>;

// FindFirst, with the search owned by the handle; empty on failure (see LastError()).
inline SearchHandle FindFirstOwned(const char* pattern, FindData* data) {
    return SearchHandle(FindFirst(pattern, data));
}

// The identity of the folder or file a path leads to, links followed: device and inode on
// POSIX, volume serial number and file index on Windows (GetFileInformationByHandle on a
// handle opened with FILE_FLAG_BACKUP_SEMANTICS). Two paths with equal identities lead to
// the same item.
struct FileId {
    uint64_t volume;
    uint64_t index;
};
bool GetPathId(const char* path, FileId* id);

// The absolute path of the existing item at `path` with every link followed and every ".",
// ".." and doubled separator gone (realpath; GetFinalPathNameByHandleA on Windows). False when
// there is no such item or the path cannot be had.
bool CanonicalPath(const char* path, std::string* canonical);

// A folder held by one operation, so that other operations, in this process or another, can
// tell that it is in use (FolderInUse) until the hold is released. On POSIX an exclusive flock
// on the folder; on Windows the folder opened for listing without FILE_SHARE_DELETE, so that
// nobody may remove it meanwhile while its contents stay free to list, create and move.
struct FolderHold;
FolderHold* HoldFolder(const char* path); // null on failure: see LastError()
void ReleaseFolder(FolderHold* hold);
// True when an operation holds the folder with HoldFolder.
bool FolderInUse(const char* path);

struct FolderHoldReleaser {
    void operator()(FolderHold* hold) const { ReleaseFolder(hold); }
};
using FolderHoldHandle = std::unique_ptr<FolderHold, FolderHoldReleaser>;

// An exclusive lock of one operation on a folder, in this process or another: the lock file
// at `path`, held with flock (POSIX) or LockFileEx (Windows). `holder` is written into it, for
// an operation that finds the lock taken to read. Null on failure; Error::SharingViolation
// when another holds the lock, `*otherHolder` then holding what the other wrote (empty when
// it could not be read). Releasing the lock removes the file: on POSIX while still locked,
// so that whoever opened it meanwhile finds, once it gets the lock, that the path leads to
// another file or none and opens again; on Windows when the last handle to it closes, which
// also happens when the process is killed. A killed process on POSIX leaves the file, which
// the next holder takes over and removes.
struct FolderLock;
FolderLock* TryLockFolder(const char* path, const std::string& holder, std::string* otherHolder);
void UnlockFolder(FolderLock* lock);

struct FolderLockReleaser {
    void operator()(FolderLock* lock) const { UnlockFolder(lock); }
};
using FolderLockHandle = std::unique_ptr<FolderLock, FolderLockReleaser>;

// Sleep: the calling thread waits `milliseconds`.
void Pause(uint32_t milliseconds);

// The path with every link it ends in followed to the item it leads to (a link's relative
// target counts from the link's folder); the path itself when it is not a link, or on
// Windows. Stops after 40 links.
std::string FollowLinks(const char* path);

// ---- Memory ------------------------------------------------------------------------------

// Memory straight from the system, in whole pages (mmap / VirtualAlloc): it goes back to the
// system when freed, whichever thread frees it. Null when none can be had.
void* AllocatePages(size_t size);
void FreePages(void* pages, size_t size);

// ---- Fault injection ----------------------------------------------------------------------

// For tests: from now on the disk takes only `bytes` more bytes. Writes that make files grow
// use that space up; a write that needs more than is left writes what fits and fails with
// Error::DiskFull. Bytes written over what a file already holds need no space; deleting or
// truncating files gives none back. A negative value lifts the limit, the default.
void SetFreeSpaceLimit(int64_t bytes);

// For tests: from now on the system time stands still at `fileTime` (FILETIME, UTC), and the
// local time at the same instant in the time zone; 0 lets the clock run again, the default.
void FreezeClock(uint64_t fileTime);

// ---- Time --------------------------------------------------------------------------------

// GetSystemTime / GetLocalTime, each turned into a FILETIME by SystemTimeToFileTime.
uint64_t SystemTimeAsFileTime();
uint64_t LocalTimeAsFileTime();

// The time zone's standard bias in minutes (UTC = local standard time + bias), read from
// the system on every call. On POSIX: tzset() and timezone / 60.
int32_t TimeZoneBiasMinutes();

} // namespace parcelkit::os

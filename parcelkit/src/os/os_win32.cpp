// Win32 implementation of the platform layer: each call passes its arguments straight to
// the Windows function of the same job (CreateFileA, FindFirstFileA, ...), so the access,
// sharing, creation disposition and attributes that the archive code asks for are exactly
// what the system sees.
#include "os/os.h"
#include "os/os_faults.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// <windows.h> maps these names onto their ANSI functions; the platform layer's own
// functions of the same names must keep them.
#undef DeleteFile
#undef ReplaceFile
#undef SetFileAttributes

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace parcelkit::os {

static_assert(kMaxHostPath == MAX_PATH, "host paths take MAX_PATH bytes");

namespace {

thread_local SystemError lastError{0, Error::None};

Error FromWin32(DWORD code) {
    switch (code) {
    case ERROR_SUCCESS:
        return Error::None;
    case ERROR_NO_MORE_FILES:
        return Error::NoMoreFiles;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Error::FileNotFound;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return Error::AlreadyExists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return Error::SharingViolation;
    case ERROR_ACCESS_DENIED:
        return Error::AccessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Error::DiskFull;
    default:
        return Error::Other;
    }
}

// Records the reason of the call that just failed and returns false.
bool Failed() {
    const DWORD code = ::GetLastError();
    lastError = SystemError{uint32_t(code), FromWin32(code)};
    return false;
}

uint64_t FromFileTime(const FILETIME& time) {
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME ToFileTime(uint64_t time) {
    FILETIME result;
    result.dwLowDateTime = DWORD(time);
    result.dwHighDateTime = DWORD(time >> 32);
    return result;
}

uint64_t AsFileTime(const SYSTEMTIME& time) {
    FILETIME result{};
    ::SystemTimeToFileTime(&time, &result);
    return FromFileTime(result);
}

DWORD DesiredAccess(uint32_t access) {
    DWORD desired = 0;
    if (access & kRead)
        desired |= GENERIC_READ;
    if (access & kWrite)
        desired |= GENERIC_WRITE;
    return desired;
}

DWORD ShareMode(uint32_t share) {
    return (share & kShareRead) ? FILE_SHARE_READ : 0;
}

DWORD CreationDisposition(uint32_t disposition) {
    switch (disposition) {
    case kCreateAlways:
        return CREATE_ALWAYS;
    case kOpenAlways:
        return OPEN_ALWAYS;
    case kCreateNew:
        return CREATE_NEW;
    default:
        return OPEN_EXISTING;
    }
}

void Describe(const WIN32_FIND_DATAA& found, FindData* data) {
    static_assert(sizeof data->name == sizeof found.cFileName, "names are MAX_PATH bytes");
    std::memcpy(data->name, found.cFileName, sizeof data->name);
    data->attributes = found.dwFileAttributes;
}

} // namespace

// The attribute and flag values of the interface are those of Windows.
static_assert(kAttrReadOnly == FILE_ATTRIBUTE_READONLY && kAttrHidden == FILE_ATTRIBUTE_HIDDEN &&
                  kAttrSystem == FILE_ATTRIBUTE_SYSTEM &&
                  kAttrDirectory == FILE_ATTRIBUTE_DIRECTORY &&
                  kAttrArchive == FILE_ATTRIBUTE_ARCHIVE && kAttrNormal == FILE_ATTRIBUTE_NORMAL &&
                  kAttrReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT &&
                  kAttrDevice == FILE_ATTRIBUTE_DEVICE,
              "attribute bits");
static_assert(kFlagWriteThrough == FILE_FLAG_WRITE_THROUGH, "write-through flag");

struct File {
    HANDLE handle;
};

struct Search {
    HANDLE handle;
};

SystemError LastError() {
    return lastError;
}

void RestoreLastError(SystemError error) {
    lastError = error;
}

void FailInvalidData() {
    ::SetLastError(ERROR_INVALID_DATA);
    Failed();
}

Error ErrorOfCode(uint32_t code) {
    return FromWin32(DWORD(code));
}

std::string SystemErrorText(uint32_t code) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length ? std::string(text, length) : "error " + std::to_string(code);
    ::LocalFree(text);
    // The system's texts end with a full stop and a line break.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == '.' || result.back() == ' '))
        result.pop_back();
    return result;
}

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The end of the root at the start of the path: "\\server\share\", "C:\", "C:" or "\".
size_t RootEnd(const std::string& path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t end = 2;
        for (int part = 0; part < 2; ++part) {
            while (end < path.size() && !IsSeparator(path[end]))
                ++end;
            end += end < path.size();
        }
        return end;
    }
    if (path.size() >= 2 && path[1] == ':')
        return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

// The path with its "." and ".." components and doubled and trailing separators resolved in
// its text, as the system resolves them, "\" between components. The ANSI functions take
// no path of MAX_PATH characters or more, however short it is once resolved.
std::string Collapse(const std::string& path) {
    const size_t rootEnd = RootEnd(path);
    std::string root = path.substr(0, rootEnd);
    std::replace(root.begin(), root.end(), '/', '\\');
    std::vector<std::string> parts;
    for (size_t begin = rootEnd; begin < path.size();) {
        size_t end = begin;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        const std::string part = path.substr(begin, end - begin);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    std::string collapsed = root;
    for (size_t i = 0; i < parts.size(); ++i)
        collapsed += (i ? "\\" : "") + parts[i];
    return collapsed;
}

} // namespace

bool AbsolutePath(const char* base, const char* path, char* out, size_t size) {
    const bool absolute = RootEnd(path) > 0;
    if (!absolute && !base)
        return false;
    // What is left of "\x" and "C:x" the system completes from the current folder.
    const std::string given = Collapse(absolute ? std::string(path) : std::string(base) + path);
    char full[MAX_PATH];
    const DWORD length = ::GetFullPathNameA(given.c_str(), sizeof full, full, nullptr);
    if (length == 0)
        return Failed();
    if (length >= size || length >= sizeof full)
        return false;
    std::memcpy(out, full, length + 1);
    return true;
}

bool FolderIgnoresCase(const char* /*folderPath*/) {
    return true;
}

bool NameInCodePage(const char* name, std::string* shown) {
    const int length = int(std::strlen(name));
    bool fits = true;
    int wide = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, length, nullptr, 0);
    if (wide == 0 && length > 0) {
        fits = false;
        wide = ::MultiByteToWideChar(CP_ACP, 0, name, length, nullptr, 0);
    }
    std::wstring text(size_t(wide), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, name, length, &text[0], wide);
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    shown->assign(size_t(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, &(*shown)[0], bytes, nullptr, nullptr);
    // UTF-8 text beyond ASCII, read through another code page, arrives under other letters.
    const bool ascii = std::all_of(name, name + length, [](char c) { return (c & 0x80) == 0; });
    const bool utf8 =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, length, nullptr, 0) != 0;
    return fits && (::GetACP() == CP_UTF8 || ascii || !utf8);
}

File* OpenFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
               uint32_t flagsAndAttributes) {
    const HANDLE handle = ::CreateFileA(
        path, DesiredAccess(access), ShareMode(share), nullptr, CreationDisposition(disposition),
        flagsAndAttributes & ~(kFlagListedFile | kFlagOwnerExecute), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Failed();
        return nullptr;
    }
    try {
        return new File{handle};
    } catch (...) {
        // No handle without memory: the file is let go, and one this call made goes again,
        // before the want of memory goes on to the caller.
        ::CloseHandle(handle);
        if (disposition == kCreateNew)
            ::DeleteFileA(path);
        throw;
    }
}

void CloseFile(File* file) {
    if (!file)
        return;
    ::CloseHandle(file->handle);
    delete file;
}

bool ReadFile(File* file, void* buffer, uint32_t count, uint32_t* done) {
    DWORD transferred = 0;
    const BOOL ok = ::ReadFile(file->handle, buffer, count, &transferred, nullptr);
    *done = transferred;
    return ok || Failed();
}

bool WriteFile(File* file, const void* buffer, uint32_t count, uint32_t* done) {
    DWORD writable = count;
    LARGE_INTEGER position{};
    LARGE_INTEGER size{};
    if (faults::LimitSet() &&
        ::SetFilePointerEx(file->handle, LARGE_INTEGER{}, &position, FILE_CURRENT) &&
        ::GetFileSizeEx(file->handle, &size))
        writable = faults::Grant(uint64_t(position.QuadPart), uint64_t(size.QuadPart), count);
    DWORD transferred = 0;
    BOOL ok = ::WriteFile(file->handle, buffer, writable, &transferred, nullptr);
    *done = transferred;
    if (ok && writable < count) {
        ::SetLastError(ERROR_DISK_FULL);
        ok = FALSE;
    }
    return ok || Failed();
}

bool SeekFile(File* file, uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = LONGLONG(offset);
    return ::SetFilePointerEx(file->handle, distance, nullptr, FILE_BEGIN) || Failed();
}

bool TruncateFile(File* file) {
    return ::SetEndOfFile(file->handle) || Failed();
}

bool GetFileSize(File* file, uint64_t* size) {
    LARGE_INTEGER result;
    if (!::GetFileSizeEx(file->handle, &result))
        return Failed();
    *size = uint64_t(result.QuadPart);
    return true;
}

bool IsDiskFile(File* file) {
    return ::GetFileType(file->handle) == FILE_TYPE_DISK;
}

namespace {

// Reads `count` bytes at `offset`; false unless all of them arrive.
bool ReadAt(HANDLE handle, uint64_t offset, void* buffer, DWORD count) {
    LARGE_INTEGER position;
    position.QuadPart = LONGLONG(offset);
    DWORD done = 0;
    return ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) &&
           ::ReadFile(handle, buffer, count, &done, nullptr) && done == count;
}

uint32_t LittleEndian32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// A program's file: a DOS header ("MZ") whose offset of the newer header (at 60) leads to a
// "PE\0\0", "NE", "LE" or "MZ" signature lying at least 52 bytes before the end of the file.
bool HasExecutableHeader(HANDLE handle, uint64_t size) {
    constexpr uint64_t kMinimumSize = 40;
    constexpr uint64_t kHeaderPointerOffset = 60;
    constexpr uint64_t kMargin = 52;
    if (size <= kMinimumSize)
        return false;
    unsigned char dosHeader[kHeaderPointerOffset + 4];
    if (!ReadAt(handle, 0, dosHeader, sizeof dosHeader) || dosHeader[0] != 'M' ||
        dosHeader[1] != 'Z')
        return false;
    const uint64_t newHeader = LittleEndian32(dosHeader + kHeaderPointerOffset);
    if (newHeader + kMargin > size)
        return false;
    unsigned char signature[4];
    if (!ReadAt(handle, newHeader, signature, sizeof signature))
        return false;
    if (std::memcmp(signature, "PE\0\0", 4) == 0)
        return true;
    static const char* const kShortSignatures[] = {"NE", "LE", "MZ"};
    for (const char* shortSignature : kShortSignatures)
        if (std::memcmp(signature, shortSignature, 2) == 0)
            return true;
    return false;
}

// Tests the content for a program's header and leaves the read position where it was.
bool IsExecutable(HANDLE handle, uint64_t size) {
    LARGE_INTEGER here;
    const LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle, zero, &here, FILE_CURRENT))
        return false;
    const bool executable = HasExecutableHeader(handle, size);
    ::SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
    return executable;
}

} // namespace

bool GetFileInfo(File* file, FileInfo* info) {
    BY_HANDLE_FILE_INFORMATION found;
    if (!::GetFileInformationByHandle(file->handle, &found))
        return Failed();
    info->attributes = found.dwFileAttributes;
    info->size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    info->creationTime = FromFileTime(found.ftCreationTime);
    info->accessTime = FromFileTime(found.ftLastAccessTime);
    info->writeTime = FromFileTime(found.ftLastWriteTime);
    info->executable = !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                       IsExecutable(file->handle, info->size);
    return true;
}

bool SetFileTimes(File* file, uint64_t creationTime, uint64_t accessTime, uint64_t writeTime) {
    const FILETIME creation = ToFileTime(creationTime);
    const FILETIME access = ToFileTime(accessTime);
    const FILETIME write = ToFileTime(writeTime);
    return ::SetFileTime(file->handle, &creation, &access, &write) || Failed();
}

bool FlushFile(File* file) {
    return ::FlushFileBuffers(file->handle) || Failed();
}

bool SetFileAttributes(const char* path, uint32_t attributes) {
    return ::SetFileAttributesA(path, attributes) || Failed();
}

bool DeleteFile(const char* path) {
    return ::DeleteFileA(path) || Failed();
}

bool ReplaceFile(const char* from, const char* to) {
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) || Failed();
}

bool MoveItem(const char* from, const char* to) {
    return ::MoveFileExA(from, to, 0) || Failed();
}

struct FolderHold {
    HANDLE handle;
};

FolderHold* HoldFolder(const char* path) {
    // Without FILE_SHARE_DELETE: whoever asks for DELETE access meets a sharing violation,
    // FolderInUse and any removal of the folder alike; listing and changing what it holds
    // stay free.
    const HANDLE handle =
        ::CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Failed();
        return nullptr;
    }
    try {
        return new FolderHold{handle};
    } catch (...) {
        ::CloseHandle(handle);
        throw;
    }
}

bool FolderInUse(const char* path) {
    const HANDLE handle =
        ::CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(handle);
    return false;
}

void ReleaseFolder(FolderHold* hold) {
    if (!hold)
        return;
    ::CloseHandle(hold->handle);
    delete hold;
}

struct FolderLock {
    HANDLE handle;
};

namespace {

// The lock covers one byte far beyond the holder's text, which stays free to read.
constexpr DWORD kLockOffset = 0x40000000;

// What the holder of the lock file wrote into it.
std::string ReadHolder(HANDLE handle) {
    char text[64];
    DWORD n = 0;
    OVERLAPPED at{};
    return ::ReadFile(handle, text, sizeof text, &n, &at) ? std::string(text, n) : std::string();
}

} // namespace

FolderLock* TryLockFolder(const char* path, const std::string& holder, std::string* otherHolder) {
    // Every handle deletes the file when it closes, and the file lasts while any is open: a
    // file found is one that a running operation has open, never a dead one's.
    const HANDLE handle = ::CreateFileA(
        path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // The file of a holder that is letting go, about to be deleted, opens for nobody.
        if (::GetLastError() == ERROR_ACCESS_DENIED) {
            otherHolder->clear();
            ::SetLastError(ERROR_SHARING_VIOLATION);
        }
        Failed();
        return nullptr;
    }
    OVERLAPPED at{};
    at.Offset = kLockOffset;
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        *otherHolder = ReadHolder(handle);
        ::CloseHandle(handle);
        ::SetLastError(ERROR_SHARING_VIOLATION);
        Failed();
        return nullptr;
    }
    DWORD written = 0;
    OVERLAPPED start{};
    if (!::SetEndOfFile(handle) ||
        !::WriteFile(handle, holder.data(), DWORD(holder.size()), &written, &start)) {
        Failed();
        ::CloseHandle(handle);
        return nullptr;
    }
    try {
        return new FolderLock{handle};
    } catch (...) {
        ::CloseHandle(handle);
        throw;
    }
}

void UnlockFolder(FolderLock* lock) {
    if (!lock)
        return;
    ::CloseHandle(lock->handle);
    delete lock;
}

void Pause(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

std::string FollowLinks(const char* path) {
    return path;
}

bool CreateFolder(const char* path) {
    return ::CreateDirectoryA(path, nullptr) || Failed();
}

bool RemoveFolder(const char* path) {
    return ::RemoveDirectoryA(path) || Failed();
}

uint32_t GetCurrentFolder(char* buffer, uint32_t size) {
    const DWORD length = ::GetCurrentDirectoryA(size, buffer);
    if (length == 0)
        Failed();
    return length;
}

std::string TempFolder() {
    char buffer[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof buffer, buffer);
    if (length == 0 || length >= sizeof buffer) {
        Failed();
        return std::string();
    }
    return std::string(buffer, length);
}

Search* FindFirst(const char* pattern, FindData* data) {
    WIN32_FIND_DATAA found;
    const HANDLE handle = ::FindFirstFileA(pattern, &found);
    if (handle == INVALID_HANDLE_VALUE) {
        Failed();
        return nullptr;
    }
    Describe(found, data);
    try {
        return new Search{handle};
    } catch (...) {
        // No search without memory: the folder is let go before the want of memory goes on.
        ::FindClose(handle);
        throw;
    }
}

bool FindNext(Search* search, FindData* data) {
    WIN32_FIND_DATAA found;
    if (!::FindNextFileA(search->handle, &found))
        return Failed();
    Describe(found, data);
    return true;
}

void FindClose(Search* search) {
    if (!search)
        return;
    ::FindClose(search->handle);
    delete search;
}

bool GetPathId(const char* path, FileId* id) {
    // Backup semantics let the handle be opened on a folder; no access is needed to read the
    // identity, and every share mode is granted so that open files can be asked about too.
    const HANDLE handle =
        ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed();
    BY_HANDLE_FILE_INFORMATION found;
    const bool ok = ::GetFileInformationByHandle(handle, &found) || Failed();
    ::CloseHandle(handle);
    if (!ok)
        return false;
    id->volume = found.dwVolumeSerialNumber;
    id->index = (uint64_t(found.nFileIndexHigh) << 32) | found.nFileIndexLow;
    return true;
}

bool CanonicalPath(const char* path, std::string* canonical) {
    const HANDLE handle =
        ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed();
    char buffer[MAX_PATH + 8];
    const DWORD length =
        ::GetFinalPathNameByHandleA(handle, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
    const bool ok = (length > 0 && length < sizeof buffer) || Failed();
    ::CloseHandle(handle);
    if (!ok)
        return false;
    // The answer starts with "\\?\": a drive path after it stands as it is, a share's
    // after "UNC\" goes back to "\\server\share".
    std::string found(buffer, length);
    if (found.compare(0, 8, "\\\\?\\UNC\\") == 0)
        found = "\\\\" + found.substr(8);
    else if (found.compare(0, 4, "\\\\?\\") == 0)
        found.erase(0, 4);
    canonical->swap(found);
    return true;
}

namespace {

// The frozen time of the tests as a SYSTEMTIME in UTC; false when the clock runs.
bool FrozenTime(SYSTEMTIME* utc) {
    const uint64_t frozen = faults::gFrozenClock.load();
    FILETIME time{DWORD(frozen), DWORD(frozen >> 32)};
    return frozen && ::FileTimeToSystemTime(&time, utc);
}

} // namespace

uint64_t SystemTimeAsFileTime() {
    SYSTEMTIME now;
    if (!FrozenTime(&now))
        ::GetSystemTime(&now);
    return AsFileTime(now);
}

uint64_t LocalTimeAsFileTime() {
    SYSTEMTIME utc;
    SYSTEMTIME now;
    if (!FrozenTime(&utc) || !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &now))
        ::GetLocalTime(&now);
    return AsFileTime(now);
}

int32_t TimeZoneBiasMinutes() {
    TIME_ZONE_INFORMATION zone;
    if (::GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        return 0;
    return int32_t(zone.Bias);
}

void* AllocatePages(size_t size) {
    return ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void FreePages(void* pages, size_t /*size*/) {
    ::VirtualFree(pages, 0, MEM_RELEASE);
}

} // namespace parcelkit::os

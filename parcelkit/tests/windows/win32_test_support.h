// Helpers of the Windows-only suites: handles held open the way another program would hold
// them, file times, and what the system under test is.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace parcelkit::test {

// A file opened with CreateFileA and the given access and share mode for the lifetime of the
// object, as another program holding the file would.
class HeldFile {
  public:
    HeldFile(const std::string& path, DWORD access, DWORD share)
        : handle_(::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (valid())
            ::CloseHandle(handle_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }

  private:
    HANDLE handle_;
};

// Makes the folder the process's current directory for the lifetime of the object.
class ScopedCurrentDirectory {
  public:
    explicit ScopedCurrentDirectory(const std::string& path) {
        ::GetCurrentDirectoryA(sizeof previous_, previous_);
        ::SetCurrentDirectoryA(path.c_str());
    }
    ~ScopedCurrentDirectory() { ::SetCurrentDirectoryA(previous_); }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

  private:
    char previous_[MAX_PATH] = {};
};

inline uint64_t ValueOf(const FILETIME& time) {
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline FILETIME FileTimeOfValue(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = DWORD(value);
    time.dwHighDateTime = DWORD(value >> 32);
    return time;
}

// True under Wine, whose ntdll exports its version.
inline bool RunningUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The time zone the suite expects in TZ (CTest sets it), for the checks that need a known
// non-zero bias and no daylight saving time: Tokyo, UTC = local time - 9 hours.
constexpr const char* kSuiteTimeZone = "Asia/Tokyo";
constexpr int32_t kSuiteBiasMinutes = -540;

inline bool SuiteTimeZoneSet() {
    char value[64] = {};
    const DWORD length = ::GetEnvironmentVariableA("TZ", value, sizeof value);
    return length > 0 && length < sizeof value && std::string(value) == kSuiteTimeZone;
}

} // namespace parcelkit::test

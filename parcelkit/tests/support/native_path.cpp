// Paths between the library's 8-bit strings and std::filesystem.
#include "support/test_support.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace parcelkit::test {

#ifdef _WIN32

std::filesystem::path FsPath(const std::string& path) {
    // Two passes: the first call with a null buffer returns the number of wide characters needed,
    // and the second fills a string of exactly that size. An empty input gives length 0 and an
    // empty path.
    const int length = ::MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), nullptr, 0);
    std::wstring wide(size_t(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), wide.data(), length);
    return std::filesystem::path(wide);
}

std::string NarrowPath(const std::filesystem::path& path) {
    // generic_wstring gives "/" between components before the same two-pass narrowing to the ANSI
    // code page.
    const std::wstring wide = path.generic_wstring();
    const int length = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0,
                                             nullptr, nullptr);
    std::string narrow(size_t(length), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), narrow.data(), length, nullptr,
                          nullptr);
    return narrow;
}

#else

std::filesystem::path FsPath(const std::string& path) {
    // On POSIX the bytes pass through unchanged in both directions.
    return std::filesystem::path(path);
}

std::string NarrowPath(const std::filesystem::path& path) {
    return path.generic_string();
}

#endif

} // namespace parcelkit::test

/*
 * Reports whether standard error is a terminal, and its width: asked of the console or through
 * ioctl, then taken from COLUMNS, then 80, and raised to at least 20.
 */
#include "terminal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace parcelkit::cli {

namespace {

constexpr size_t kDefaultColumns = 80;
constexpr size_t kFewestColumns = 20;

size_t AskedColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return size_t(info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    // A COLUMNS value that does not parse as a positive number, such as "0" or "wide", falls
    // through to 80.
    if (const char* columns = std::getenv("COLUMNS"))
        if (const long value = std::strtol(columns, nullptr, 10); value > 0)
            return size_t(value);
    return kDefaultColumns;
}

} // namespace

bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

size_t TerminalColumns() {
    // With the floor of 20, a very narrow terminal still reports a width of 20.
    return std::max(AskedColumns(), kFewestColumns);
}

} // namespace parcelkit::cli

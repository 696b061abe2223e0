# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (posix-thread compilers, which
# GoogleTest needs). Programs built with it run under Wine through scripts/wine-run.
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Cross-compiles for 64-bit Windows with Debian's mingw-w64: the test build of the library,
# which runs its whole test suite under wine64 at native speed.
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

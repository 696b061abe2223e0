# Header-only libraries from Debian packages, for the native and the mingw-w64 builds alike.
#
#   vorlane_debian_headers(<target> <package> <header>...)
#
# makes the interface target <target> whose include folder holds, for each <header> (such as
# CLI/CLI.hpp), the folder of /usr/include that header lies in, linked into the build folder.
# The cross compilers so get these headers and nothing else of /usr/include, where the
# system's own headers would stand in for the target's. <package> is named when a header is
# missing: scripts/install-deps installs it.
function(vorlane_debian_headers target package)
    set(include_dir ${CMAKE_BINARY_DIR}/debian-headers/${target})
    file(MAKE_DIRECTORY ${include_dir})
    foreach(header ${ARGN})
        string(REGEX REPLACE "/.*" "" folder ${header})
        if(NOT EXISTS /usr/include/${header})
            message(FATAL_ERROR "/usr/include/${header} is missing: install the Debian package "
                                "${package} (scripts/install-deps)")
        endif()
        file(CREATE_LINK /usr/include/${folder} ${include_dir}/${folder} SYMBOLIC)
    endforeach()
    add_library(${target} INTERFACE)
    # SYSTEM: their warnings are not ours.
    target_include_directories(${target} SYSTEM INTERFACE ${include_dir})
endfunction()

# Install-time script, run for each Debian package that CPack stages (see Packaging.cmake):
# adds what Debian wants in every binary package and does what debhelper would do:
#   /usr/share/doc/<package>/copyright and changelog.gz (gzip -9n: no name, no time stamp),
#   and the manual pages compressed.
# Set by the caller: VORLANE_DEBIAN_PACKAGE (the package's name), VORLANE_DEBIAN_DIR (this
# folder), VORLANE_DEBIAN_MANDIR (the manual folder under the prefix). A plain
# `cmake --install` does not set VORLANE_DEBIAN_PACKAGING and leaves all of this out.
if(NOT VORLANE_DEBIAN_PACKAGING)
    return()
endif()

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${VORLANE_DEBIAN_PACKAGE}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${VORLANE_DEBIAN_DIR}/copyright" "${doc}/copyright")

function(gzip_into source target)
    execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}"
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip could not compress ${source} into ${target}")
    endif()
endfunction()

gzip_into("${VORLANE_DEBIAN_DIR}/changelog" "${doc}/changelog.gz")

file(GLOB_RECURSE pages "${root}/${VORLANE_DEBIAN_MANDIR}/*")
foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
        gzip_into("${page}" "${page}.gz")
        file(REMOVE "${page}")
    endif()
endforeach()

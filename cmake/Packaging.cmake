# CPack: on Linux two Debian packages, `parcelkit` (the library, its header, the CMake and
# pkg-config files and the tool) and `vn` (the shell with its desktop entry and icon), their
# dependencies found by dpkg-shlibdeps; on Windows (the `windows` preset) one zip with the
# 32-bit DLL, its import library and .def, the header, parcelkit.exe and a note on calling the
# DLL. `cpack` in the build folder makes them.
set(CPACK_PACKAGE_NAME Vorlane)
set(CPACK_PACKAGE_VENDOR "Vorlane project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vorlane desktop side: the VN shell and the Parcelkit library")
set(CPACK_PACKAGE_CONTACT "Vorlane project <vorlane@localhost>")
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(CPACK_SYSTEM_NAME win32)
    else()
        set(CPACK_SYSTEM_NAME win64)
    endif()
    set(CPACK_PACKAGE_FILE_NAME Parcelkit-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
    set(CPACK_COMPONENTS_ALL parcelkit)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_SECTION misc)

    set(CPACK_DEBIAN_PARCELKIT_PACKAGE_NAME parcelkit)
    set(CPACK_DEBIAN_PARCELKIT_PACKAGE_SECTION libs)
    set(CPACK_COMPONENT_PARCELKIT_DESCRIPTION
        "Parcelkit package archive library and tool\n Packs a folder tree into a .rel, .pat or .pkg package archive and unpacks one: the shared library with its header, CMake package and pkg-config file, and the parcelkit command-line tool.")
    set(CPACK_DEBIAN_VN_PACKAGE_NAME vn)
    set(CPACK_DEBIAN_VN_PACKAGE_SECTION graphics)
    set(CPACK_COMPONENT_VN_DESCRIPTION
        "VN, the Vorlane desktop shell\n Shows the Vorlane web application, served on the loopback host, as a desktop program.")
    # Each package lists only what it installs.
    set(CPACK_COMPONENTS_ALL parcelkit)
    if(TARGET vn)
        list(APPEND CPACK_COMPONENTS_ALL vn)
    endif()
endif()

include(CPack)

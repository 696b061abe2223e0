# CPack. On Linux, four Debian packages, split as Debian splits a library:
#   libparcelkit<major>  the shared library, in the multiarch library folder;
#   libparcelkit-dev     the header, the .so link, the pkg-config file and the CMake package;
#   parcelkit            the parcelkit tool, its man page and its bash completion;
#   vn                   the VN shell with its desktop entry, icons and man page.
# Their dependencies come from dpkg-shlibdeps; each carries its copyright and changelog
# (cmake/debian/). On Windows (the `windows` preset), one zip with the 32-bit DLL, its import
# library and .def, the header, parcelkit.exe and a note on calling the DLL. `cpack` in the
# build folder makes them.
set(CPACK_PACKAGE_NAME Vorlane)
set(CPACK_PACKAGE_VENDOR "Vorlane project")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vorlane project <maintainers@vorlane.org>")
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
    set(CPACK_COMPONENTS_ALL parcelkit_runtime parcelkit_dev parcelkit)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
    include(GNUInstallDirs)
    set(VORLANE_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SOURCE vorlane)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # libparcelkit-dev depends on the runtime of its own version.
    set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
    # The copyright, changelog and compressed man pages are added only while CPack
    # stages a package (cmake/debian/package-files.cmake).
    set(CPACK_CUSTOM_INSTALL_VARIABLES VORLANE_DEBIAN_PACKAGING=ON)

    # The runtime package is named after the SONAME, libparcelkit.so.<major>.
    set(CPACK_DEBIAN_PARCELKIT_RUNTIME_PACKAGE_NAME libparcelkit${PROJECT_VERSION_MAJOR})
    set(CPACK_DEBIAN_PARCELKIT_RUNTIME_PACKAGE_SECTION libs)
    # A shlibs file for programs that link the library, and the ldconfig trigger in place of
    # maintainer scripts. CPack writes postinst and postrm scripts that call ldconfig for a
    # package with a shared library unless the package lists its own: it lists them here
    # without making them, and CPack leaves out a listed file that does not exist.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    set(CPACK_DEBIAN_PARCELKIT_RUNTIME_PACKAGE_CONTROL_EXTRA
        ${VORLANE_DEBIAN_DIR}/triggers
        ${VORLANE_DEBIAN_DIR}/symbols
        ${CMAKE_BINARY_DIR}/no-maintainer-scripts/postinst
        ${CMAKE_BINARY_DIR}/no-maintainer-scripts/postrm)
    string(CONCAT CPACK_COMPONENT_PARCELKIT_RUNTIME_DESCRIPTION
        "package archive library\n"
        "Parcelkit packs a folder tree into a package archive (.rel, .pkg or .pat) and\n"
        "unpacks one. Package archives are laid out like ZIP archives, with record\n"
        "signatures of their own and time stamps counted from the year 2000.\n"
        "\n"
        "This package holds the shared library.")

    set(CPACK_DEBIAN_PARCELKIT_DEV_PACKAGE_NAME libparcelkit-dev)
    set(CPACK_DEBIAN_PARCELKIT_DEV_PACKAGE_SECTION libdevel)
    set(CPACK_COMPONENT_PARCELKIT_DEV_DEPENDS parcelkit_runtime)
    # The static library and parcelkit.pc's Requires.private need zlib's development files.
    set(CPACK_DEBIAN_PARCELKIT_DEV_PACKAGE_DEPENDS zlib1g-dev)
    string(CONCAT CPACK_COMPONENT_PARCELKIT_DEV_DESCRIPTION
        "package archive library - development files\n"
        "Parcelkit packs a folder tree into a package archive (.rel, .pkg or .pat) and\n"
        "unpacks one.\n"
        "\n"
        "This package holds what programs that use the library are built with: the\n"
        "headers parcelkit.h and parcelkit_api.h, the static library, the pkg-config\n"
        "file and the CMake package (find_package(Parcelkit) gives the targets\n"
        "Parcelkit::parcelkit and Parcelkit::parcelkit_static).")

    set(CPACK_DEBIAN_PARCELKIT_PACKAGE_NAME parcelkit)
    set(CPACK_DEBIAN_PARCELKIT_PACKAGE_SECTION utils)
    string(CONCAT CPACK_COMPONENT_PARCELKIT_DESCRIPTION
        "pack, unpack, list and convert package archives\n"
        "The parcelkit command packs a folder tree into a package archive (.rel, .pkg\n"
        "or .pat), unpacks, extracts, lists and tests one, and converts package\n"
        "archives to and from standard ZIP archives.")

    set(CPACK_DEBIAN_VN_PACKAGE_NAME vn)
    set(CPACK_DEBIAN_VN_PACKAGE_SECTION graphics)
    string(CONCAT CPACK_COMPONENT_VN_DESCRIPTION
        "Vorlane desktop shell\n"
        "VN shows the Vorlane label designer, a web application served by the Vorlane\n"
        "service on the loopback host, as a desktop program.")

    # Each package lists only what it installs.
    set(CPACK_COMPONENTS_ALL parcelkit_runtime parcelkit_dev parcelkit)
    if(TARGET vn)
        list(APPEND CPACK_COMPONENTS_ALL vn)
    endif()

    foreach(component IN LISTS CPACK_COMPONENTS_ALL)
        string(TOUPPER ${component} upper)
        install(CODE "set(VORLANE_DEBIAN_PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
set(VORLANE_DEBIAN_DIR \"${VORLANE_DEBIAN_DIR}\")
set(VORLANE_DEBIAN_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
include(\"${VORLANE_DEBIAN_DIR}/package-files.cmake\")"
                COMPONENT ${component})
    endforeach()
endif()

include(CPack)

# What `cmake --install` puts into a prefix for Parcelkit, in three components that are the
# three Debian packages of the library:
#   parcelkit_runtime  the shared library with its SONAME link (on Windows the DLL);
#   parcelkit_dev      the headers, the unversioned .so link (on Windows the import library and
#                      the .def), the CMake package (find_package(Parcelkit) gives
#                      Parcelkit::parcelkit) and, on Linux, the static library
#                      (Parcelkit::parcelkit_static) and a pkg-config file;
#   parcelkit          the parcelkit tool (its man page and bash completion are installed
#                      beside it by cli/).
# Included from parcelkit/CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PARCELKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Parcelkit)

target_include_directories(parcelkit PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(parcelkit PROPERTIES PUBLIC_HEADER
    "${CMAKE_CURRENT_SOURCE_DIR}/include/parcelkit.h;${CMAKE_CURRENT_SOURCE_DIR}/include/parcelkit_api.h")
install(TARGETS parcelkit EXPORT ParcelkitTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT parcelkit_runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT parcelkit_runtime
                NAMELINK_COMPONENT parcelkit_dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT parcelkit_dev
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT parcelkit_dev)
install(TARGETS parcelkit_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT parcelkit)
if(NOT WIN32)
    # The static library (Parcelkit::parcelkit_static), in the development package as Debian
    # splits a library.
    target_include_directories(parcelkit_static PUBLIC
                               $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    install(TARGETS parcelkit_static EXPORT ParcelkitTargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT parcelkit_dev)
endif()
if(WIN32)
    # The extended API's own DLL and import library (Parcelkit::parcelkit_api).
    target_include_directories(parcelkit_api PUBLIC
                               $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    install(TARGETS parcelkit_api EXPORT ParcelkitTargets
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT parcelkit_runtime
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT parcelkit_dev)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/ParcelkitApi.def
            DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT parcelkit_dev)
endif()

install(EXPORT ParcelkitTargets NAMESPACE Parcelkit:: DESTINATION ${PARCELKIT_CMAKE_DIR}
        COMPONENT parcelkit_dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ParcelkitConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/ParcelkitConfig.cmake
                              INSTALL_DESTINATION ${PARCELKIT_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ParcelkitConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ParcelkitConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ParcelkitConfigVersion.cmake
        DESTINATION ${PARCELKIT_CMAKE_DIR} COMPONENT parcelkit_dev)

if(WIN32)
    # The export names for callers that make their own import library (lib /def:...), and a
    # short text on calling the DLL.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/parcelkit.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
                COMPONENT parcelkit_dev)
    else()
        install(FILES ${CMAKE_CURRENT_BINARY_DIR}/parcelkit64.def
                DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME parcelkit.def COMPONENT parcelkit_dev)
    endif()
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/windows/README.txt DESTINATION .
            COMPONENT parcelkit_dev)
else()
    # The pkg-config file finds the prefix from its own place, so an installed tree can move.
    # It lies in the library folder, which on Debian is the multiarch one, where a
    # cross-compiling pkg-config (<triplet>-pkg-config) looks for it.
    file(RELATIVE_PATH PARCELKIT_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/parcelkit.pc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/parcelkit.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/parcelkit.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT parcelkit_dev)
endif()

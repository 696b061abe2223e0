# On Debian and its derivatives libraries belong in the multiarch folder (lib/x86_64-linux-gnu
# on amd64). GNUInstallDirs picks it only for the /usr prefix; here it is the default for every
# prefix, so that the Debian packages and a `cmake --install --prefix DIR` tree have one layout
# (find_package looks in DIR/lib/<multiarch>/cmake, pkg-config users add
# DIR/lib/<multiarch>/pkgconfig). A plain `lib` left in the cache by an earlier configure is
# replaced once; after that, -DCMAKE_INSTALL_LIBDIR=... chooses another folder.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_CROSSCOMPILING
   AND EXISTS /etc/debian_version AND NOT DEFINED CACHE{VORLANE_MULTIARCH_LIBDIR})
    set(VORLANE_MULTIARCH_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE INTERNAL
        "The multiarch library folder, set as the default of CMAKE_INSTALL_LIBDIR")
    if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib")
        set(CMAKE_INSTALL_LIBDIR ${VORLANE_MULTIARCH_LIBDIR} CACHE PATH
            "Object code libraries (LIBDIR)" FORCE)
    endif()
endif()

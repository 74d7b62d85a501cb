# The Linux install (`cmake --install`) and its Debian package (CPack DEB,
# `cmake --build build --target package`).
#
# Layout under the prefix (/usr for the package):
#   games/dusk-abbey, games/cyc-headless
#   share/applications/org.duskabbey.DuskAbbey.desktop  (Game;AdventureGame;, .nes files)
#   share/icons/hicolor/NxN/apps/dusk-abbey.png         (drawn from the splash picture)
#   share/metainfo/org.duskabbey.DuskAbbey.metainfo.xml
#   share/man/man6/dusk-abbey.6.gz, share/man/man6/cyc-headless.6.gz
#   share/doc/dusk-abbey/{README.md, copyright, changelog.gz}
#   share/dusk-abbey/installed
# The last file is the marker that makes the programs keep the player's
# files in the XDG folders of their home (base/player_folders.h); it must
# stay at ../share/dusk-abbey/installed from the programs' folder.

set(CYC_HOMEPAGE "https://dusk-abbey.example.org" CACHE STRING
    "the project's home page, for the AppStream metadata (its screenshot is HOMEPAGE/screenshots/first-room.png)")
set(CYC_MAINTAINER "Dusk Abbey developers <packages@dusk-abbey.example.org>" CACHE STRING
    "the Debian package's maintainer")

include(${CMAKE_SOURCE_DIR}/cmake/version.cmake)

set(cyc_pkg ${CMAKE_SOURCE_DIR}/packaging/linux)
set(cyc_stage ${CMAKE_BINARY_DIR}/packaging)
configure_file(${cyc_pkg}/org.duskabbey.DuskAbbey.metainfo.xml.in
               ${cyc_stage}/org.duskabbey.DuskAbbey.metainfo.xml @ONLY)

# Manual pages and the changelog go in compressed without a time stamp, as
# Debian's tools expect.
find_program(CYC_GZIP gzip REQUIRED)
set(cyc_gzipped)
foreach(page dusk-abbey.6 cyc-headless.6 changelog)
  configure_file(${cyc_pkg}/${page}.in ${cyc_stage}/${page} @ONLY)
  add_custom_command(
    OUTPUT ${cyc_stage}/${page}.gz
    COMMAND ${CYC_GZIP} -9nf -k ${cyc_stage}/${page}
    DEPENDS ${cyc_stage}/${page}
    VERBATIM)
  list(APPEND cyc_gzipped ${cyc_stage}/${page}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${cyc_gzipped})

install(TARGETS dusk-abbey cyc-headless RUNTIME DESTINATION games)
install(FILES ${cyc_pkg}/org.duskabbey.DuskAbbey.desktop DESTINATION share/applications)
install(FILES ${cyc_stage}/org.duskabbey.DuskAbbey.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${CYC_ICON_DIR}/ DESTINATION share/icons/hicolor)
install(FILES ${cyc_stage}/dusk-abbey.6.gz ${cyc_stage}/cyc-headless.6.gz DESTINATION share/man/man6)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${cyc_pkg}/copyright ${cyc_stage}/changelog.gz
        DESTINATION share/doc/dusk-abbey)
install(FILES ${cyc_pkg}/installed DESTINATION share/dusk-abbey)

# --- The Debian package -------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dusk-abbey)
set(CPACK_PACKAGE_VERSION ${CYC_VERSION})
set(CPACK_PACKAGE_CONTACT "${CYC_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "NES adventure Dusk Abbey from the player's own cartridge image")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "The desktop edition of the NES game Dusk Abbey runs the player's own copy"
    "of the game's cartridge image on a cycle-accurate model of the console, in"
    "a window with sound, keyboard, game-controller and mouse control, with a"
    "launcher, save-state slots, achievements, a CRT picture filter, rewind and"
    "mods. The cartridge image is not included.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CYC_HOMEPAGE}")
# The library dependencies come from the binaries, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)

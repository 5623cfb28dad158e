# SPDX-License-Identifier: GPL-3.0-or-later
# Debian packages, made by `cpack -G DEB` in the build folder: "sonavel" (the
# window program with its help, launcher, icons and AppStream data; install
# component "gui") and "sonavel-cli" (the command line and its manual page;
# component "cli"). Included last by the top-level CMakeLists.txt, after every
# install rule. The libraries each package needs are found by dpkg-shlibdeps.
include(GNUInstallDirs)

# The manual page, installed once it is written (the glob sends the build back
# through CMake when the file appears or goes).
file(GLOB man_page CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cli/sonavel-cli.1)
if(man_page)
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
endif()

set(SONAVEL_PACKAGE_MAINTAINER "Sonavel maintainers <maintainers@sonavel.org>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonavel)
set(CPACK_PACKAGE_VENDOR Sonavel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SONAVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL gui cli)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SONAVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_GUI_PACKAGE_NAME sonavel)
# Opening the album's folder after a rip goes through xdg-open.
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS xdg-utils)
set(CPACK_DEBIAN_GUI_DESCRIPTION "rip audio CDs to tagged MP3 files
Sonavel turns the audio tracks of a CD into MP3 files. Pick a drive, look
the disc up in a CDDB service or type artist, album and titles, tick the
tracks and rip them. Each track is read as raw CD audio, encoded with LAME
at 128 kbit/s, written to Music/<artist>/<album>/<title>.mp3 and tagged
with ID3v2 and ID3v1.
.
This package holds the window program.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME sonavel-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION "rip audio CDs to tagged MP3 files from the command line
sonavel-cli lists the CD drives, prints a disc's table of contents and
CDDB identifier, looks the disc up in a CDDB service and rips chosen
tracks to MP3 files tagged with ID3v2 and ID3v1, without a display.")

include(CPack)

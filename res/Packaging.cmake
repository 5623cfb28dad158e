# SPDX-License-Identifier: GPL-3.0-or-later
# Debian packages, made by `cpack -G DEB` in the build folder: "sonavel" (the
# window program with its help, launcher, icons, AppStream data and manual
# page; install component "gui") and "sonavel-cli" (the command line, its
# manual page and the translation catalogs both programs read; component
# "cli"), each with a copyright file and a changelog in
# /usr/share/doc/<package>, which lintian accepts (package_test runs it).
# Included last by the top-level CMakeLists.txt, after every install rule. The
# libraries each package needs are found by dpkg-shlibdeps.
include(GNUInstallDirs)

# The packages' maintainer, also named in their changelog: "Name <address>",
# with a host that is a domain (lintian flags a missing name, and a host such as
# localhost or a bare machine name). Whoever publishes packages sets their own.
set(SONAVEL_PACKAGE_MAINTAINER "Sonavel maintainers <maintainers@sonavel.org>"
    CACHE STRING "Maintainer field of the Debian packages and their changelog: Name <address>")
if(NOT SONAVEL_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "SONAVEL_PACKAGE_MAINTAINER must read \"Name <local@domain>\", not "
                      "\"${SONAVEL_PACKAGE_MAINTAINER}\"")
endif()

# Compressed with gzip -9n at build time, as Debian wants them: the Debian
# changelog (one entry, for this version, made from the version and the
# maintainer) and the manual pages, with the program's version on their .TH
# line.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_docs ${CMAKE_BINARY_DIR}/doc)
# The day of the build, or of SOURCE_DATE_EPOCH when that is set: a rebuild on
# the same day makes the same bytes.
string(TIMESTAMP _changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
set(_changelog "sonavel (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Sonavel ${PROJECT_VERSION}.

 -- ${SONAVEL_PACKAGE_MAINTAINER}  ${_changelog_date}
")
# Written only when it changes, so that a configure rebuilds nothing else.
set(_old_changelog "")
if(EXISTS ${_docs}/changelog.Debian)
  file(READ ${_docs}/changelog.Debian _old_changelog)
endif()
if(NOT _old_changelog STREQUAL _changelog)
  file(WRITE ${_docs}/changelog.Debian "${_changelog}")
endif()
# The version comes from here: a new one configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/Version.h)
set(_doc_outputs "")
# sonavel_gzip_doc(input output [version]): ${_docs}/output from input.
function(sonavel_gzip_doc input output)
  set(version_arg "")
  if(ARGC GREATER 2)
    set(version_arg -DVERSION=${ARGV2})
  endif()
  add_custom_command(
    OUTPUT ${_docs}/${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${_docs}/${output} -DGZIP=${GZIP_PROGRAM}
            ${version_arg} -P ${PROJECT_SOURCE_DIR}/res/Gzip.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/res/Gzip.cmake
    VERBATIM)
  set(_doc_outputs ${_doc_outputs} ${_docs}/${output} PARENT_SCOPE)
endfunction()
sonavel_gzip_doc(${_docs}/changelog.Debian changelog.Debian.gz)
sonavel_gzip_doc(${PROJECT_SOURCE_DIR}/res/sonavel.1 sonavel.1.gz ${PROJECT_VERSION})
sonavel_gzip_doc(${PROJECT_SOURCE_DIR}/cli/sonavel-cli.1 sonavel-cli.1.gz ${PROJECT_VERSION})
add_custom_target(sonavel_docs ALL DEPENDS ${_doc_outputs})

# The copyright file goes with every install. The Debian changelog and the
# lintian overrides only into the packages: cpack installs component by
# component, which takes EXCLUDE_FROM_ALL files too; a plain install leaves them.
foreach(_component_package gui=sonavel cli=sonavel-cli)
  string(REPLACE "=" ";" _pair ${_component_package})
  list(GET _pair 0 _component)
  list(GET _pair 1 _package)
  install(FILES ${PROJECT_SOURCE_DIR}/res/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package} COMPONENT ${_component})
  install(FILES ${_docs}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package} COMPONENT ${_component} EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/res/lintian-overrides RENAME ${_package}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${_docs}/sonavel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
install(FILES ${_docs}/sonavel-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)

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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SONAVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Both packages are built from one source, whose name the changelog gives.
set(CPACK_DEBIAN_PACKAGE_SOURCE sonavel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_GUI_PACKAGE_NAME sonavel)
# Opening the album's folder after a rip goes through xdg-open. The window's
# translations come with sonavel-cli, which must be of the very same build.
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS
    "xdg-utils, sonavel-cli (= ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_GUI_DESCRIPTION "rip audio CDs to tagged MP3, FLAC or Opus files
Sonavel turns the audio tracks of a CD into MP3, FLAC or Opus files. Pick a
drive, look the disc up in a CDDB service or type artist, album and titles,
tick the tracks and rip them. Each track is read as raw CD audio, encoded,
written to Music/<artist>/<album>/<title> and tagged with the album, the
artist and the title. Its checksums are compared with the AccurateRip
database, and every rip is kept in a log beside the files.
.
This package holds the window program; the command line and the
translations come with sonavel-cli.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME sonavel-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION "rip audio CDs to tagged MP3, FLAC or Opus files from the command line
sonavel-cli lists the CD drives, prints a disc's table of contents and
CDDB identifier, looks the disc up in a CDDB service and rips chosen
tracks to tagged MP3, FLAC or Opus files, checked with the AccurateRip
database, without a display.
.
This package also holds the German and French translations of both
programs.")

include(CPack)

# SPDX-License-Identifier: MIT
# Installing Vorla as Linux software, and its Debian package.
#
#   cmake --install build/plain --prefix /usr/local     programs, manual pages, sample, documents
#   cmake --build build/plain --target package          build/plain/vorla_<version>-<release>_<arch>.deb
#
# Programs go to bin, a manual page for each to share/man/man1 and the settings' page vorla.conf(5)
# to share/man/man5 (compressed, as Debian has them),
# the sample system to share/vorla/sample, the host recipes (when the tree has them) to
# share/vorla/recipes, and the documents to share/doc/vorla. Every program of tools/ is
# installed as it is built; a program built elsewhere takes its place in the first
# install(TARGETS) line. A manual page docs/man/<name>.<section> is picked up by itself.
include(GNUInstallDirs)

install(TARGETS vorla RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program ${VORLA_TOOLS})   # vorla-console and the other programs of tools/
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Manual pages, compressed without a time stamp so that two builds give the same bytes; a page
# docs/man/<name>.<section> goes to man<section> (the programs' pages in 1, the settings in 5).
find_program(VORLA_GZIP gzip REQUIRED)
file(GLOB VORLA_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.[1-8])
set(VORLA_MAN_GZ)
foreach(page ${VORLA_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "^.*\\.([1-8])$" "\\1" section ${name})
  set(gz ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${VORLA_GZIP} ${page} ${gz}
    DEPENDS ${page} VERBATIM)
  list(APPEND VORLA_MAN_GZ ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(vorla_man ALL DEPENDS ${VORLA_MAN_GZ})

# The sample system: a sysop copies it (share/vorla/sample) and points drive C: at the copy.
# Its transfer batch files are shell scripts, installed executable.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vorla/sample
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE
  PATTERN "*.BAT" EXCLUDE
  # Callers' data (the door adds callers' records to USERS and the caller log): not for other
  # users, and a copy made with cp keeps that.
  REGEX "/pcb/(USERS|CALLER|PCBOARD\\.SYS)$" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
file(GLOB VORLA_SAMPLE_SCRIPTS ${PROJECT_SOURCE_DIR}/sample/door/*.BAT)
install(PROGRAMS ${VORLA_SAMPLE_SCRIPTS} DESTINATION ${CMAKE_INSTALL_DATADIR}/vorla/sample/door)
# The host recipes' scripts, kept executable.
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/recipes)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/recipes/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vorla/recipes
    USE_SOURCE_PERMISSIONS)
endif()

# Documents: the README with its pictures and the host recipes (docs/, where the README's links
# find them), the sample's description, the package's copyright and change log.
set(VORLA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vorla)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VORLA_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/sample/README.md DESTINATION ${VORLA_DOC_DIR} RENAME sample.md)
file(GLOB VORLA_PICTURES ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${VORLA_PICTURES} ${PROJECT_SOURCE_DIR}/docs/hosts.md DESTINATION ${VORLA_DOC_DIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${VORLA_DOC_DIR})
set(VORLA_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${VORLA_CHANGELOG_GZ}
  COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${VORLA_GZIP} ${PROJECT_SOURCE_DIR}/packaging/changelog
          ${VORLA_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(vorla_changelog ALL DEPENDS ${VORLA_CHANGELOG_GZ})
install(FILES ${VORLA_CHANGELOG_GZ} DESTINATION ${VORLA_DOC_DIR})
# What lintian reports that does not apply to a package built outside Debian's archive.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vorla)

# The Debian package. Its library dependencies come from dpkg-shlibdeps, and the curses library
# from the line below; lrzsz, which the sample's transfer scripts run, is recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorla)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS list door for PCBoard-style bulletin boards")
set(CPACK_PACKAGE_DESCRIPTION
  "Vorla is a door for a PCBoard-style bulletin board: a caller picks one of the\n"
  "sysop's lists of other boards, searches it by one field or the whole record,\n"
  "pages through the matching systems, or has the matches sent through a\n"
  "file-transfer program (ZMODEM, YMODEM, XMODEM). It reads and writes\n"
  "PCBoard's own files (PCBOARD.SYS, PCBOARD.DAT, USERS, the caller log) and runs\n"
  "under a Linux BBS host (the caller on stdio or a handed-over socket), on a\n"
  "serial modem, or in a terminal for the sysop. vorla-console attaches to the\n"
  "sysop's console of a door running without a terminal.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The maintainer: the project's own address, unless -DVORLA_MAINTAINER=... or VORLA_MAINTAINER
# in the environment of the configure run (which wins) names another.
set(VORLA_MAINTAINER "Vorla developers <vorla@users.noreply.example.org>"
  CACHE STRING "The Debian package's maintainer")
if(DEFINED ENV{VORLA_MAINTAINER} AND NOT "$ENV{VORLA_MAINTAINER}" STREQUAL "")
  set(VORLA_MAINTAINER "$ENV{VORLA_MAINTAINER}" CACHE STRING "The Debian package's maintainer" FORCE)
endif()
set(CPACK_PACKAGE_CONTACT "${VORLA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORLA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The console's curses library is loaded when a console is drawn, not linked, so dpkg-shlibdeps
# does not see it: named here (dpkg-shlibdeps adds what the programs link).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libncursesw6 (>= 6)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lrzsz")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

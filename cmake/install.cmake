# SPDX-License-Identifier: MIT
#
# Installation and the Debian package.
#
#   cmake --install build --prefix DIR     bin/tarnwick, bin/slidedemo,
#                                          share/man/man1/{tarnwick,slidedemo}.1.gz,
#                                          share/doc/tarnwick/{README.md,copyright,changelog.gz}
#   cmake --build build --target package   build/packages/tarnwick_<version>_<arch>.deb
#   cmake --build build --target package_source
#                                          build/packages/tarnwick-<version>-Source.zip
#
# The manual pages are written into <build>/man from man/*.1.in; tarnwick.1
# names the preference file this build's tarnwick uses (FBIDEINI); both
# name the project's maintainer. The package's programs are stripped of
# their debug information; it carries Debian's machine-readable copyright
# file and a changelog in Debian's form.
#
# A Windows build installs and packages by cmake/windows_package.cmake.

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_package.cmake)
  return()
endif()

include(GNUInstallDirs)

# Installing and packaging take the build as it is: neither `cmake --install`
# nor cpack builds anything first (cpack would otherwise bring the whole tree
# up to date, also from inside a test run). Build, then install or package.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# --- Manual pages ------------------------------------------------------------

# Text as roff shows it unchanged, both in a text line and as one argument
# of a macro: a backslash is written \e, a minus \-, an apostrophe \(aq (a
# leading one would start a request), a double quote \(dq, a blank \ (which
# neither splits a macro argument nor breaks the line).
function(_tarnwick_roff_text text out_var)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "'" "\\(aq" text "${text}")
  string(REPLACE "\"" "\\(dq" text "${text}")
  string(REPLACE " " "\\ " text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

_tarnwick_roff_text("${FBIDEINI}" FBIDEINI_ROFF)
_tarnwick_roff_text("${TARNWICK_MAINTAINER_NAME}" TARNWICK_MAINTAINER_NAME_ROFF)
_tarnwick_roff_text("${TARNWICK_MAINTAINER_ADDRESS}" TARNWICK_MAINTAINER_ADDRESS_ROFF)
set(TARNWICK_MAN_DIR ${PROJECT_BINARY_DIR}/man)
foreach(page tarnwick slidedemo)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${TARNWICK_MAN_DIR}/${page}.1 @ONLY)
endforeach()

# Installed compressed, as man finds them on Debian and most other systems,
# where gzip is there to make them (-n: no name or time stamp inside).
find_program(TARNWICK_GZIP gzip)
mark_as_advanced(TARNWICK_GZIP)
set(TARNWICK_MAN_SUFFIX "")
if(TARNWICK_GZIP)
  set(TARNWICK_MAN_SUFFIX .gz)
  set(compressed "")
  foreach(page tarnwick slidedemo)
    add_custom_command(
      OUTPUT ${TARNWICK_MAN_DIR}/${page}.1.gz
      COMMAND ${TARNWICK_GZIP} -9 -n -k -f ${TARNWICK_MAN_DIR}/${page}.1
      DEPENDS ${TARNWICK_MAN_DIR}/${page}.1
      COMMENT "Compressing the manual page ${page}.1"
      VERBATIM)
    list(APPEND compressed ${TARNWICK_MAN_DIR}/${page}.1.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${compressed})
endif()

# --- What is installed -------------------------------------------------------

foreach(program tarnwick slidedemo)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${TARNWICK_MAN_DIR}/${program}.1${TARNWICK_MAN_SUFFIX} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- The Debian package ------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "The tarnwick developers")
set(CPACK_PACKAGE_CONTACT "${TARNWICK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command updater for the FBIde IDE, with a console demo")
set(CPACK_PACKAGE_DESCRIPTION
    "tarnwick rewrites the compile and run commands stored in the preference file
of the FBIde IDE for FreeBASIC: it checks that each command holds the IDE's
placeholders, escapes and quotes it as the IDE stores it, and writes it into
the file. slidedemo slides a short message along a terminal row, sounds a
tone and waits for a key.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_INSTALL_DIRECTORY tarnwick)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

# The library dependencies come from dpkg-shlibdeps (package dpkg-dev) and
# file, where they are present; without them the package names the run-time
# libraries itself: the C library, and the C++ one unless the programs carry
# it (TARNWICK_PROGRAM_LINK_OPTIONS).
find_program(TARNWICK_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(TARNWICK_FILE file)
mark_as_advanced(TARNWICK_DPKG_SHLIBDEPS TARNWICK_FILE)
if(TARNWICK_DPKG_SHLIBDEPS AND TARNWICK_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(TARNWICK_PROGRAM_LINK_OPTIONS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# What Debian requires of a package's documents: the copyright in the
# machine-readable format, which holds the licence (MIT, named "Expat"
# there), and the changelog in Debian's form, compressed. (The version has no
# Debian revision, so the package is native and the file is changelog.gz.)
set(TARNWICK_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
# The licence's text from its permission paragraph on, each line indented by
# one blank, an empty line as " ." (the format's continuation lines).
string(FIND "${license}" "Permission is hereby granted" at)
string(SUBSTRING "${license}" ${at} -1 license)
string(STRIP "${license}" license)
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n" "\n " TARNWICK_LICENSE_PARAGRAPH " ${license}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${TARNWICK_DEBIAN_DIR}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${TARNWICK_DEBIAN_DIR}/changelog @ONLY)
install(FILES ${TARNWICK_DEBIAN_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TARNWICK_GZIP)
  add_custom_command(
    OUTPUT ${TARNWICK_DEBIAN_DIR}/changelog.gz
    COMMAND ${TARNWICK_GZIP} -9 -n -k -f ${TARNWICK_DEBIAN_DIR}/changelog
    DEPENDS ${TARNWICK_DEBIAN_DIR}/changelog
    COMMENT "Compressing the package's changelog"
    VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${TARNWICK_DEBIAN_DIR}/changelog.gz)
  install(FILES ${TARNWICK_DEBIAN_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/source_package.cmake)
include(CPack)

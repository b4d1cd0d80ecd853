# SPDX-License-Identifier: MIT
#
# Installation and the zip for Windows users (the cross build):
#
#   cmake --build build-win --target package    build-win/packages/tarnwick-<version>-win64.zip
#
# The zip holds one folder with tarnwick.exe, slidedemo.exe (stripped),
# LICENSE.txt and README.txt, a short text for Windows users that names the
# preference file this build's tarnwick edits (FBIDEINI), how to build for
# another one and where the sources are: the source package, made by
#
#   cmake --build build --target package_source   build/packages/tarnwick-<version>-Source.zip
# Included from install.cmake when the build is for Windows.

foreach(program tarnwick slidedemo)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION .)
  endif()
endforeach()

# README.txt with Windows line ends, so that Notepad shows its lines.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY
               NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "The tarnwick developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command updater for the FBIde IDE, with a console demo")
set(CPACK_PACKAGE_FILE_NAME tarnwick-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(${CMAKE_CURRENT_LIST_DIR}/source_package.cmake)
include(CPack)

# Installation and the zip for Windows users (the cross build):
#
#   cmake --build build-win --target package    build-win/packages/tarnwick-<version>-win64.zip
#
# The zip holds one folder with tarnwick.exe, slidedemo.exe (stripped) and
# README.txt, a short text for Windows users that names the preference file
# this build's tarnwick edits (FBIDEINI) and how to build for another one.
# Included from install.cmake when the build is for Windows.

foreach(program tarnwick slidedemo)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION .)
  endif()
endforeach()

# README.txt with Windows line ends, so that Notepad shows its lines.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "The tarnwick developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command updater for the FBIde IDE, with a console demo")
set(CPACK_PACKAGE_FILE_NAME tarnwick-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)

# SPDX-License-Identifier: MIT
#
# tarnwick_check_fbideini()
#
# Warns at configure time when FBIDEINI cannot name the IDE's file on the
# platform the build is for. On Windows any path is taken as given. Elsewhere
# paths have no drive letters: "E:\FreeBASIC\...\prefs_win32.ini" (the default,
# FBIde's own place on Windows) is there one relative file name with
# backslashes in it, which the programs would look for in whatever folder they
# are started from; a relative path has the same fault. The build goes on (the
# tests do not need the real file), but the programs it installs would not
# edit FBIde's file.
function(tarnwick_check_fbideini)
  if(WIN32)
    return()
  endif()
  if(FBIDEINI MATCHES "^[A-Za-z]:")
    set(fault "is a Windows path with a drive letter")
  elseif(NOT FBIDEINI MATCHES "^/")
    set(fault "is a relative path")
  else()
    return()
  endif()
  message(WARNING
    "FBIDEINI (the FBIde preference file the updater edits) ${fault}:\n"
    "  ${FBIDEINI}\n"
    "On this platform the programs would read and write that name relative to the folder they are started "
    "from. A Linux build is for FBIde run under Wine: set the cache variable FBIDEINI to the file's full "
    "path inside the Wine prefix, for example\n"
    "  cmake -S . -B build -DFBIDEINI=$HOME/.wine/drive_c/FreeBASIC/FBIde/IDE/prefs_win32.ini\n")
endfunction()

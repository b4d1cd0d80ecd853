# SPDX-License-Identifier: MIT
#
# GoogleTest's sources, which the cross build compiles for Windows (Debian's
# libgtest-dev installs them, not a Windows library): the cache variable
# TARNWICK_GTEST_SOURCE_DIR, the folder holding googletest/. Looked for where
# libgtest-dev puts them (/usr/src/googletest) unless given with
# -DTARNWICK_GTEST_SOURCE_DIR=<folder>; empty (...-NOTFOUND) when not found.
# Both builds look the same way: the Linux build for the cross build it makes
# for its Wine tests (and passes the folder on), a cross build of its own for
# its test programs. They are files of this machine, outside the target's
# root (CMAKE_FIND_ROOT_PATH), so the look ignores that root.
find_path(TARNWICK_GTEST_SOURCE_DIR NAMES googletest/include/gtest/gtest.h
          PATHS /usr/src/googletest /usr/local/src/googletest
          NO_CMAKE_FIND_ROOT_PATH
          DOC "GoogleTest's sources (the folder holding googletest/), built for Windows by the cross build")

# SPDX-License-Identifier: MIT
#
# The source package (target package_source): the source tree as a zip,
# without builds, editor files and git's own files. The Windows zip's
# README.txt names it as the place of the sources.
set(CPACK_SOURCE_GENERATOR ZIP)
set(CPACK_SOURCE_PACKAGE_FILE_NAME tarnwick-${PROJECT_VERSION}-Source)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/\\\\.git$" "/build[^/]*/" "/out/" "\\\\.swp$" "/\\\\.cache/")

# The zip for Windows users:
#
#   cmake -DCPACK=<cpack> -DCROSS_DIR=<cross build> -DOUT=<folder> -DOBJDUMP=<mingw objdump>
#         -P check_package.cmake
#   cmake -DZIP=<zip> -DCROSS_DIR=<cross build> -DOUT=<folder> -DOBJDUMP=<mingw objdump>
#         -P check_package.cmake
#
# Builds it from the cross build with cpack into OUT, or takes the zip ZIP that
# cross build made, unpacks it into OUT, and checks that it holds exactly the
# two programs, LICENSE.txt and README.txt in one folder, that the programs are
# 64-bit Windows programs needing no DLL beyond KERNEL32, USER32 and MSVCRT
# (and ADVAPI32 for tarnwick, for the preference file's security and its
# lock), and that README.txt has Windows line ends and names the cross build's
# preference file (FBIDEINI).
load_cache("${CROSS_DIR}" READ_WITH_PREFIX CROSS_ FBIDEINI)
file(REMOVE_RECURSE "${OUT}")
if(ZIP)
  set(zips "${ZIP}")
else()
  execute_process(COMMAND "${CPACK}" --config "${CROSS_DIR}/CPackConfig.cmake" -B "${OUT}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${output}")
  endif()
  file(GLOB zips "${OUT}/*.zip")
endif()
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one zip in ${OUT}, found: ${zips}")
endif()
file(MAKE_DIRECTORY "${OUT}/unpacked")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY "${OUT}/unpacked"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zips}")
endif()
get_filename_component(name ${zips} NAME_WLE)
file(GLOB_RECURSE files RELATIVE "${OUT}/unpacked" "${OUT}/unpacked/*")
list(SORT files)
set(expected ${name}/LICENSE.txt ${name}/README.txt ${name}/slidedemo.exe ${name}/tarnwick.exe)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the zip holds '${files}', expected '${expected}'")
endif()

set(tarnwick_dlls "DLL NAME: ADVAPI32.DLL;DLL NAME: KERNEL32.DLL;DLL NAME: MSVCRT.DLL;DLL NAME: USER32.DLL")
set(slidedemo_dlls "DLL NAME: KERNEL32.DLL;DLL NAME: MSVCRT.DLL;DLL NAME: USER32.DLL")
foreach(program tarnwick slidedemo)
  execute_process(COMMAND "${OBJDUMP}" -p "${OUT}/unpacked/${name}/${program}.exe" OUTPUT_VARIABLE dump
                  RESULT_VARIABLE status)
  if(NOT dump MATCHES "file format pei-x86-64")
    message(FATAL_ERROR "${program}.exe is no 64-bit Windows program: ${dump}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" dlls "${dump}")
  string(TOUPPER "${dlls}" dlls)
  list(SORT dlls)
  if(NOT status EQUAL 0 OR NOT dlls STREQUAL "${${program}_dlls}")
    message(FATAL_ERROR "${program}.exe needs: ${dlls}")
  endif()
endforeach()

# (file(READ) drops CR from text: the line ends are checked on the bytes.)
file(READ "${OUT}/unpacked/${name}/README.txt" hex HEX)
string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
string(REPLACE "0d 0a " "" without_crlf "${bytes}")
if(without_crlf MATCHES "(^| )(0a|0d) " OR without_crlf STREQUAL bytes)
  message(FATAL_ERROR "README.txt does not end every line with CR LF")
endif()
file(READ "${OUT}/unpacked/${name}/README.txt" readme)
string(FIND "${readme}" "    ${CROSS_FBIDEINI}\n" at)
if(at LESS 0)
  message(FATAL_ERROR "README.txt does not name the preference file ${CROSS_FBIDEINI}")
endif()
message(STATUS "${name}.zip: ${files}")

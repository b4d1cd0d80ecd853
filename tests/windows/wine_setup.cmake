# The Wine set-up before the tests that run Windows programs, and its end:
#
#   cmake -DWINE=<wine> -DWINEPREFIX=<folder> -P wine_setup.cmake
#   cmake -DWINESERVER=<wineserver> -DWINEPREFIX=<folder> -DSTOP=ON -P wine_setup.cmake
#
# Brings the prefix up to date (wineboot --init: long the first time, quick
# afterwards); fails when Wine cannot start. The end stops the prefix's Wine
# server with everything it runs. (The server is left to its default stay of
# 3 seconds after its last program: kept longer with wineserver -p, it did not
# end at all, its services starting programs of their own every 10 seconds.)
set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEDEBUG} "-all")
# No downloads of Mono or Gecko for .NET and HTML, which no test uses.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")

if(STOP)
  # Ends the prefix's server and its programs; nothing to do when none runs.
  execute_process(COMMAND "${WINESERVER}" -k RESULT_VARIABLE ignored
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  return()
endif()

# The server and the programs wineboot starts stay after it returns, holding
# whatever they were given as output: a file, not a pipe, or this script (and
# ctest) would wait for them.
set(log "${WINEPREFIX}-setup.log")
execute_process(COMMAND "${WINE}" wineboot --init RESULT_VARIABLE boot_status
                INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}")
if(NOT boot_status EQUAL 0)
  file(READ "${log}" boot_output)
  message(FATAL_ERROR "Wine cannot start: '${WINE} wineboot --init' ended with '${boot_status}':\n"
                      "${boot_output}")
endif()

# The Wine set-up before the tests that run Windows programs, and its end:
#
#   cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DWINEPREFIX=<folder> -P wine_setup.cmake
#   cmake -DWINESERVER=<wineserver> -DWINEPREFIX=<folder> -DSTOP=ON -P wine_setup.cmake
#
# Starts the prefix's Wine server, to stay for 60 seconds after its last
# program (a Wine start then takes a twentieth of the time: the tests start
# many), and brings the prefix up to date (wineboot --init: long the first
# time, quick afterwards). Fails when Wine cannot start. The end stops the
# server with everything it runs.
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

# The server and the programs wineboot starts stay after these commands
# return, holding whatever they were given as output: files, not pipes, or
# this script (and ctest) would wait for them.
set(log "${WINEPREFIX}-setup.log")
# Exit status 2: a server of this prefix is running already.
execute_process(COMMAND "${WINESERVER}" -p 60 RESULT_VARIABLE server_status
                INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
execute_process(COMMAND "${WINE}" wineboot --init RESULT_VARIABLE boot_status
                INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}")
if(NOT boot_status EQUAL 0)
  file(READ "${log}" boot_output)
  message(FATAL_ERROR "Wine cannot start: '${WINE} wineboot --init' ended with '${boot_status}' "
                      "(server start: '${server_status}'):\n${boot_output}")
endif()

# The Wine set-up before the tests that run Windows programs, and its end:
#
#   cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DWINEPREFIX=<folder> -P wine_setup.cmake
#   cmake -DWINESERVER=<wineserver> -DWINEPREFIX=<folder> -DSTOP=ON -P wine_setup.cmake
#
# The set-up starts one Wine server for the prefix that stays for the whole
# test run, then brings the prefix up to date (wineboot --init: long the first
# time, quick afterwards) and starts a first program on that server; it fails
# when Wine cannot start. The end stops that server with everything it runs.
#
# Left to itself, a prefix's server ends 3 seconds after its last program and
# the next program starts a new one, so that the tests' programs would start
# while servers come and go. (Wine's rarer failures to start a program on a
# running server are the runner's to handle: wine_run.h.) A persistent server
# (wineserver -p) never ends by itself (the prefix's services keep starting
# programs of their own), so the end, a cleanup of the same fixture, must
# always run: it also runs when a test failed. A server that an interrupted
# run left behind is stopped by the next set-up before it starts its own.
set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEDEBUG} "-all")
# No downloads of Mono or Gecko for .NET and HTML, which no test uses.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")

# Ends the prefix's server and its programs, and waits (a while) until the
# server has gone; nothing to do when none runs.
function(stop_server)
  execute_process(COMMAND "${WINESERVER}" -k RESULT_VARIABLE ignored TIMEOUT 60
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  execute_process(COMMAND "${WINESERVER}" -w RESULT_VARIABLE waited TIMEOUT 60
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  if(NOT waited EQUAL 0)
    message(FATAL_ERROR "the Wine server of '${WINEPREFIX}' did not end: 'wineserver -w' gave '${waited}'")
  endif()
endfunction()

if(STOP)
  stop_server()
  return()
endif()

stop_server()

# The server and the programs it starts stay after the set-up returns, holding
# whatever they were given as output: a file of each step's own, not a pipe, or
# this script (and ctest) would wait for them. wineserver returns once its
# server is ready for programs.
function(run_step step what)
  set(log "${WINEPREFIX}-${step}.log")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status TIMEOUT 240
                  INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}")
  if(NOT status EQUAL 0)
    file(READ "${log}" output)
    message(FATAL_ERROR "Wine cannot start ${what}: '${ARGN}' ended with '${status}':\n${output}")
  endif()
endfunction()
# The server runs in the prefix's folder, which a new build tree does not
# have yet (wineboot fills it).
file(MAKE_DIRECTORY "${WINEPREFIX}")
run_step(server "the prefix's server" "${WINESERVER}" -p)
run_step(boot "the prefix's update" "${WINE}" wineboot --init)
# A running server saves the prefix's registry to its files (user.reg,
# system.reg) only now and then, and a new prefix has none until it does:
# the update is ended with the server, which saves them, and the server
# started again, so that tests that copy the prefix find it whole.
stop_server()
run_step(server "the prefix's server" "${WINESERVER}" -p)
# A program of the prefix's own, started as the tests start theirs.
run_step(first "a first program" "${WINE}" cmd /c exit 0)

# SPDX-License-Identifier: MIT
#
# Tests that need tools beyond the build's own (the Windows tool chain, Wine,
# wxWidgets) are switched by a cache variable that is AUTO, ON or OFF:
#
#   tarnwick_tests_option(<var> <description>)
#     Defines <var> (default AUTO) and sets <var>_WANTED in the caller to
#     whether the tests are to be looked for (AUTO or ON).
#
#   tarnwick_tests_missing(<var> <what is missing> <what is left out>)
#     For tests whose tools are not found: with AUTO a warning that says what
#     is missing, what this build leaves out and how to turn the tests on;
#     with ON (the ci preset) a fatal error.
function(tarnwick_tests_option var description)
  set(${var} AUTO CACHE STRING "${description}: AUTO (where found), ON (required) or OFF")
  set_property(CACHE ${var} PROPERTY STRINGS AUTO ON OFF)
  if(${var} STREQUAL "AUTO" OR ${var})
    set(${var}_WANTED TRUE PARENT_SCOPE)
  else()
    set(${var}_WANTED FALSE PARENT_SCOPE)
  endif()
endfunction()

function(tarnwick_tests_missing var what left_out)
  if(${var} STREQUAL "AUTO")
    message(WARNING "${what}\n${left_out} To have them, install what is missing (scripts/setup) or name it "
                    "with the cache variable above, and configure again; -D${var}=ON (the ci preset) makes "
                    "its absence an error.")
  else()
    message(FATAL_ERROR "${var} is ON. ${what} Install it (scripts/setup), or configure with -D${var}=AUTO to "
                        "build without these tests.")
  endif()
endfunction()

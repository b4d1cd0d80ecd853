# SPDX-License-Identifier: MIT
#
# tarnwick_link_warnings(<source dir>)
#
# Links tarnwick_warnings (PRIVATE) to every target that compiles code and is
# defined in <source dir> or a folder below it that belongs to this project.
# Folders added from elsewhere (GoogleTest's sources, added by the cross
# build's tests) are left as their authors configured them. Called once, after
# the whole tree is defined, so that a target added anywhere in the project
# gets the warnings without a line of its own.
function(tarnwick_link_warnings dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE tarnwick_warnings)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdir}" NORMALIZE inside)
    if(inside)
      tarnwick_link_warnings("${subdir}")
    endif()
  endforeach()
endfunction()

# orla_add_subfolders(): every sub-folder of the current folder that has a CMakeLists.txt joins
# the build, in name order. Used where parts are added side by side without editing a list.
function(orla_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# orla_require(<who> <target>...): a part of the build that needs targets of other modules
# stops the configure when one is missing, instead of dropping out of the build (and its tests
# out of CI) in silence.
function(orla_require who)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${who} needs ${target}, which this configuration does not build")
    endif()
  endforeach()
endfunction()

# The tests left out on Windows: each line of the list is a test as GoogleTest names it
# (Suite.Test; Suite.* or a parametrised Prefix/Suite.Test/* with GoogleTest's wildcards) or
# a file below tests/ (a test source or an extra.cmake), then ": " and why. A test file that
# can't compile for Windows is named name_posix_test.cpp or name_linux_test.cpp, and must be
# in the list all the same, so that each test not run is said with its reason. Elsewhere
# every function here leaves everything as it is, but for the platform filter of the
# sources (cmake/Warnings.cmake).

# Reads FILE on Windows into the entries of this folder's scope.
macro(varnalo_read_left_out file)
  set(varnalo_left_out_list ${file})
  set(varnalo_left_out_names)
  set(varnalo_left_out_files)
  set(varnalo_left_out_reasons)
  if(WIN32)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} lines ENCODING UTF-8)
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*(#|$)")
        continue()
      endif()
      # A bracket or a semicolon would split the line as CMake lists are split.
      if(line MATCHES "[][]" OR NOT line MATCHES "^([^ \t:]+): +([^ \t].*)$")
        message(FATAL_ERROR "${file}: not \"NAME: why\" (without brackets or semicolons): ${line}")
      endif()
      set(entry ${CMAKE_MATCH_1})
      list(APPEND varnalo_left_out_reasons "${entry} [left out on Windows: ${CMAKE_MATCH_2}]")
      if(entry MATCHES "^tests/")
        if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${entry})
          message(FATAL_ERROR "${file}: no such file: ${entry}")
        endif()
        list(APPEND varnalo_left_out_files ${PROJECT_SOURCE_DIR}/${entry})
      elseif(entry MATCHES "^[A-Za-z0-9_*/]+\\.[A-Za-z0-9_*/]+$")
        list(APPEND varnalo_left_out_names ${entry})
      else()
        message(FATAL_ERROR "${file}: neither a test (Suite.Test) nor a file below tests/: ${entry}")
      endif()
    endforeach()
  endif()
endmacro()

# Takes out of the list of files in LIST_VAR the other platforms' and, on Windows, the
# left-out ones. A test source named for Linux or POSIX must then be in the list.
function(varnalo_left_out_sources list_var)
  set(all ${${list_var}})
  varnalo_platform_sources(${list_var})
  if(WIN32)
    foreach(f IN LISTS all)
      if(f MATCHES "_(linux|posix)_test\\.cpp$" AND NOT f IN_LIST varnalo_left_out_files)
        file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${f})
        message(FATAL_ERROR "${name} is not built for Windows: name it in "
                            "${varnalo_left_out_list} with the reason")
      endif()
    endforeach()
    list(REMOVE_ITEM ${list_var} ${varnalo_left_out_files})
  endif()
  set(${list_var} ${${list_var}} PARENT_SCOPE)
endfunction()

# The left-out tests as a GoogleTest filter's patterns (a:b:c), empty where none.
function(varnalo_left_out_filter out)
  list(JOIN varnalo_left_out_names ":" filter)
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# A disabled ctest entry for each line of the list, its name saying the reason: ctest
# reports it among the tests not run.
function(varnalo_left_out_entries)
  foreach(name IN LISTS varnalo_left_out_reasons)
    add_test(NAME "${name}" COMMAND ${CMAKE_COMMAND} -E true)
    set_tests_properties("${name}" PROPERTIES DISABLED TRUE)
  endforeach()
endfunction()

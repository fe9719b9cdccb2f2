# The build itself: the library targets link one way only (a fresh configure's graph has
# no cycle), a program-only build configures without the test libraries and installs, and
# scripts/run's first build in a new folder says what it is doing.
add_test(NAME target_graph
  COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/target_graph ${PROJECT_SOURCE_DIR} "${CMAKE_GENERATOR}"
          -DVARNALO_BENCH=ON)
add_test(NAME program_only_build
  COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/program_only_build ${PROJECT_SOURCE_DIR}
          "${CMAKE_GENERATOR}" ${PROJECT_BINARY_DIR})
set_tests_properties(target_graph program_only_build PROPERTIES TIMEOUT 300)
# It builds as this folder does, warnings allowed or not; stopped by a signal in the
# middle of its build, it leaves nothing behind.
set(werror $<IF:$<BOOL:${VARNALO_WERROR}>,ON,OFF>)
add_test(NAME first_run
  COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/first_run ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
          ${werror})
add_test(NAME first_run_stopped
  COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/first_run_stopped ${PROJECT_SOURCE_DIR}
          ${PROJECT_BINARY_DIR} ${werror})
# A build of its own, mostly from ccache: two jobs, which ctest counts; the stopped one
# is mostly its configure. One at a time: the stopped one looks for what is left beside
# this folder.
set_tests_properties(first_run first_run_stopped PROPERTIES TIMEOUT 600
  RESOURCE_LOCK first_run_folder ENVIRONMENT CMAKE_BUILD_PARALLEL_LEVEL=2)
set_tests_properties(first_run PROPERTIES PROCESSORS 2)

# Within one library, a file below another: the JSON scanner knows nothing of the reader
# that walks its events.
add_test(NAME json_scan_below_reader
  COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/file_below ${PROJECT_SOURCE_DIR} ${CMAKE_CXX_COMPILER}
          core/base/json_scan core/base/json "$<TARGET_OBJECTS:varnalo_core_base>"
  COMMAND_EXPAND_LISTS)

# scripts/install-deps waits while another package manager holds apt's lock, against a
# fake apt-get on PATH (nothing is installed).
add_test(NAME install_deps_lock_wait
  COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/install_deps_lock_wait ${PROJECT_SOURCE_DIR})
set_tests_properties(install_deps_lock_wait PROPERTIES TIMEOUT 60)

# The list of tests left out on Windows is read as cmake/LeftOut.cmake says, in a project
# of its own that takes itself for Windows.
add_test(NAME left_out_list COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/left_out_list ${PROJECT_SOURCE_DIR})
set_tests_properties(left_out_list PROPERTIES TIMEOUT 60)

# The build itself: the library targets link one way only (a fresh configure's graph has
# no cycle), and a program-only build configures without the test libraries and installs.
add_test(NAME target_graph
  COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/target_graph ${PROJECT_SOURCE_DIR} "${CMAKE_GENERATOR}"
          -DVARNALO_BENCH=ON)
add_test(NAME program_only_build
  COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/program_only_build ${PROJECT_SOURCE_DIR}
          "${CMAKE_GENERATOR}" ${PROJECT_BINARY_DIR})
set_tests_properties(target_graph program_only_build PROPERTIES TIMEOUT 300)

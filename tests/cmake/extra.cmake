# The library targets link one way only: a fresh configure's graph has no cycle.
add_test(NAME target_graph
  COMMAND ${PROJECT_SOURCE_DIR}/tests/cmake/target_graph ${PROJECT_SOURCE_DIR} "${CMAKE_GENERATOR}")
set_tests_properties(target_graph PROPERTIES TIMEOUT 300)

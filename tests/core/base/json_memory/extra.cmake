# The memory check of JSON read runs in its own executable: it replaces the global
# allocation functions to count bytes, which no other test should share.
add_executable(json_memory_test ${CMAKE_CURRENT_LIST_DIR}/json_memory_test.cpp
                                ${PROJECT_SOURCE_DIR}/tests/support/counted_memory/counted_memory.cpp)
target_link_libraries(json_memory_test PRIVATE varnalo_core GTest::gtest_main)
target_include_directories(json_memory_test PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(json_memory_test DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                     PROPERTIES TIMEOUT 300)

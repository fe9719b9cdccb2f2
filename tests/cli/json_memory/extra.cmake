# The memory check of identify's JSON output.
varnalo_counted_memory_test(json_output_memory_test ${CMAKE_CURRENT_LIST_DIR}/json_output_memory_test.cpp varnalo_cli)

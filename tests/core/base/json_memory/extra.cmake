# The memory check of JSON read.
varnalo_counted_memory_test(json_memory_test ${CMAKE_CURRENT_LIST_DIR}/json_memory_test.cpp varnalo_core)

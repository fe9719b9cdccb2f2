# bench_distinct: the check that two recordings given are not one, on two equal-size
# two-hour sides, against a plain read, cmp and the analysis (run by hand).
add_executable(bench_distinct ${CMAKE_CURRENT_LIST_DIR}/distinct.cpp)
target_include_directories(bench_distinct PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_distinct PRIVATE varnalo_core)
varnalo_warnings(bench_distinct)

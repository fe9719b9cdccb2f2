# The export benchmark (run by hand: build/bench/bench_export); needs sox and flac.
add_executable(bench_export ${CMAKE_CURRENT_LIST_DIR}/export.cpp)
target_link_libraries(bench_export PRIVATE varnalo_core_export)
varnalo_warnings(bench_export)

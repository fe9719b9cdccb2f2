# bench_analysis: the parallel analysis of two long sides against a plain read and sox.
add_executable(bench_analysis ${CMAKE_CURRENT_SOURCE_DIR}/analysis.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/recording_generator.cpp)
target_include_directories(bench_analysis PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_analysis PRIVATE varnalo_core_audio nlohmann_json::nlohmann_json)
target_compile_definitions(bench_analysis PRIVATE VARNALO_BENCH_DATA_DIR="${PROJECT_BINARY_DIR}/bench-data")
varnalo_warnings(bench_analysis)

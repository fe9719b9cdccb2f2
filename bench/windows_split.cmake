# bench_windows_split: the Windows build under Wine against the Linux build, split --auto
# of two sides (run by hand once both are built: build/bench/bench_windows_split).
if(NOT WIN32)
  add_executable(bench_windows_split ${CMAKE_CURRENT_LIST_DIR}/windows_split.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/fake_discogs.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/fake_discogs_sockets_linux.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/recording_generator.cpp)
  target_include_directories(bench_windows_split PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_windows_split PRIVATE VARNALO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  find_library(CPP_HTTPLIB_LIBRARY cpp-httplib REQUIRED)
  find_package(Threads REQUIRED)
  target_link_libraries(bench_windows_split PRIVATE varnalo_core nlohmann_json::nlohmann_json
    ${CPP_HTTPLIB_LIBRARY} Threads::Threads)
  varnalo_warnings(bench_windows_split)
endif()

# The terminal probe that the tmux tests drive, at a Linux terminal and in Wine's console.
set(probe_sources ${CMAKE_CURRENT_LIST_DIR}/terminal_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/probe_console_posix.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/probe_console_windows.cpp)
varnalo_platform_sources(probe_sources)
add_executable(terminal_probe ${probe_sources})
target_link_libraries(terminal_probe PRIVATE varnalo_cli)
target_include_directories(terminal_probe PRIVATE ${PROJECT_SOURCE_DIR})
varnalo_warnings(terminal_probe)
foreach(t cli_review_test cli_console_test)
  if(TARGET ${t})
    add_dependencies(${t} terminal_probe)
    varnalo_test_path(probe $<TARGET_FILE:terminal_probe>)
    target_compile_definitions(${t} PRIVATE VARNALO_TERMINAL_PROBE="${probe}")
  endif()
endforeach()

# A small review program over a generated recording, for the tmux test of the review screen.
add_executable(review_screen_probe ${CMAKE_CURRENT_LIST_DIR}/review_screen_probe.cpp)
target_link_libraries(review_screen_probe PRIVATE varnalo_cli_review varnalo_core_review varnalo_core
                                                  varnalo_test_support)
varnalo_warnings(review_screen_probe)
if(TARGET cli_review_test)
  add_dependencies(cli_review_test review_screen_probe)
  target_compile_definitions(cli_review_test PRIVATE
    VARNALO_REVIEW_SCREEN_PROBE="$<TARGET_FILE:review_screen_probe>")
endif()

# The terminal probe that the tmux test drives.
add_executable(terminal_probe ${CMAKE_CURRENT_LIST_DIR}/terminal_probe.cpp)
target_link_libraries(terminal_probe PRIVATE varnalo_cli_review)
if(TARGET cli_review_test)
  add_dependencies(cli_review_test terminal_probe)
  target_compile_definitions(cli_review_test PRIVATE
    VARNALO_TERMINAL_PROBE="$<TARGET_FILE:terminal_probe>")
endif()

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

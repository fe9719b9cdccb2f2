# The terminal probe that the tmux test drives.
add_executable(terminal_probe ${CMAKE_CURRENT_LIST_DIR}/terminal_probe.cpp)
target_link_libraries(terminal_probe PRIVATE varnalo_cli_review)
if(TARGET cli_review_test)
  add_dependencies(cli_review_test terminal_probe)
  target_compile_definitions(cli_review_test PRIVATE
    VARNALO_TERMINAL_PROBE="$<TARGET_FILE:terminal_probe>")
endif()

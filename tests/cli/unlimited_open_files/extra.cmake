# A preloaded library by which the program sees no soft limit on open files, so its own
# check passes: a program test then finds the most files a run really holds at once.
add_library(unlimited_open_files MODULE ${CMAKE_CURRENT_LIST_DIR}/unlimited_open_files.cpp)
if(TARGET cli_test)
  add_dependencies(cli_test unlimited_open_files)
  target_compile_definitions(cli_test PRIVATE VARNALO_UNLIMITED_OPEN_FILES="$<TARGET_FILE:unlimited_open_files>")
endif()

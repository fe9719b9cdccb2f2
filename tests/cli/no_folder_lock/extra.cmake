# A preloaded library that makes flock fail as where no lock is offered, for the program
# tests of runs without the folder's lock.
add_library(no_folder_lock MODULE ${CMAKE_CURRENT_LIST_DIR}/no_folder_lock.cpp)
if(TARGET cli_test)
  add_dependencies(cli_test no_folder_lock)
  target_compile_definitions(cli_test PRIVATE VARNALO_NO_FOLDER_LOCK="$<TARGET_FILE:no_folder_lock>")
endif()

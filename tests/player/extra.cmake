# An ALSA device that refuses a second open, for the sound-card tests (an external plugin
# that plays into the test's sound server).
pkg_check_modules(TEST_ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(TEST_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
add_library(busy_pcm_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/busy_pcm_plugin.cpp)
target_link_libraries(busy_pcm_plugin PRIVATE PkgConfig::TEST_ALSA PkgConfig::TEST_PULSE_SIMPLE)
# alsa-lib looks the plugin up by its dynamic-build version symbol.
target_compile_definitions(busy_pcm_plugin PRIVATE PIC)
if(TARGET player_test)
  # Failing writes into the sound server's streams, interposed in the test executable.
  target_sources(player_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pulse_write_faults.cpp)
  add_dependencies(player_test busy_pcm_plugin)
  target_compile_definitions(player_test PRIVATE VARNALO_BUSY_PCM_PLUGIN="$<TARGET_FILE:busy_pcm_plugin>")
endif()

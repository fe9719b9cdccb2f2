# bench_sound: the figures the sound tests only bound (run by hand: build/bench/bench_sound);
# needs pulseaudio, pactl, parec and paplay.
add_executable(bench_sound ${CMAKE_CURRENT_LIST_DIR}/sound.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/sound_server.cpp ${PROJECT_SOURCE_DIR}/tests/support/tone_measure.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/audio_fixtures.cpp)
target_include_directories(bench_sound PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_sound PRIVATE varnalo_player)
varnalo_warnings(bench_sound)

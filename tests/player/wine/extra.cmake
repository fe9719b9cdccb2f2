# The player heard through Wine's own audio driver, in a PulseAudio null sink that the test
# starts (tests/support/wine_sound.h): by itself, and in varnalo.exe's review screen.
# Windows only. Wine's driver learns where the sound server is from the environment Wine
# starts the program with, so the test program is a separate one, and each of its tests a
# ctest entry that sets it; the entries measure sound played in real time, so they run
# with nothing else beside them.
if(NOT WIN32)
  return()
endif()
add_executable(wine_sound_test ${CMAKE_CURRENT_LIST_DIR}/wine_sound_windows_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/review_sound_windows_test.cpp ${test_main_source})
target_link_libraries(wine_sound_test PRIVATE varnalo_player varnalo_test_support ${test_main} GTest::gmock)
target_compile_options(wine_sound_test PRIVATE ${test_code_options})
# The review's test starts the program itself (tests/cli/binary.h).
add_dependencies(wine_sound_test varnalo)
varnalo_test_path(binary $<TARGET_FILE:varnalo>)
target_compile_definitions(wine_sound_test PRIVATE VARNALO_BINARY="${binary}")
set(wine_sound_env
  "PULSE_SERVER=unix:${CMAKE_CURRENT_BINARY_DIR}/wine-sound/native"
  "PULSE_CLIENTCONFIG=${CMAKE_CURRENT_LIST_DIR}/client.conf"
  "ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/alsa.conf")
foreach(test WineSound.ATonePlaysAtItsPitchAndALostServerIsSaid
             WineSound.WithoutASoundServerThereIsNoAudioOutputDevice
             WineReviewSound.SpaceIsHeardAndALostServerIsSaid)
  add_test(NAME ${test} COMMAND wine_sound_test --gtest_filter=${test} WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${wine_sound_env}" RUN_SERIAL TRUE TIMEOUT 300)
endforeach()

# Tests that check against an outside program, each run with that program gone from PATH:
# a test binary, a test in it, the program.
add_test(NAME missing_checker COMMAND ${CMAKE_CURRENT_LIST_DIR}/missing_checker
  $<TARGET_FILE:cli_test> SplitProgram.AutoWritesNamedTaggedVerifiedFlacWithTheCover metaflac
  $<TARGET_FILE:cli_test> FlacLibrary.WithoutTheMd5HookTheExportStillWritesVerifiedFiles flac
  $<TARGET_FILE:core_export_test> FlacWriter.BlockOrderAndPlaceholderBeforeFinish metaflac
  $<TARGET_FILE:core_export_test> Tracks/FlacWriterFrames.FramesStreamInfoAndMd5/one_frame_stereo_16 flac
  $<TARGET_FILE:core_export_test> FlacRuns.TheTrackIsTheSameBytesAsFromOneEncoder flac
  $<TARGET_FILE:core_export_test> ExportRun.WavExportReadsBack ffprobe
  $<TARGET_FILE:core_export_test> IndependentReaders.MetaflacReadsTheBlocks metaflac
  $<TARGET_FILE:core_export_test> WavWriter.SoxDecodesTheSamplesExactly sox
  $<TARGET_FILE:core_export_test> WriteTrack.OutputEqualsTheSourceRangeSampleForSample sox)
set_tests_properties(missing_checker PROPERTIES TIMEOUT 300)

# A build with a sanitizer (scripts/asan, scripts/tsan, or flags given by hand) tells the
# tests, which skip what its runtime can't run under.
if(VARNALO_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  target_compile_definitions(varnalo_test_support PUBLIC VARNALO_TEST_SANITIZED)
endif()

# The reader's fuzz target: scripts/fuzz builds it with clang 16 and libc++ and runs every
# seed once; it skips (exit 77) where clang 16 is not installed, and fails there under CI=true.
add_test(NAME reader_fuzz_seeds COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz --seeds)
# Its build is the longest test: started first, it runs beside the short ones instead of
# after them.
set_tests_properties(reader_fuzz_seeds PROPERTIES
  COST 1000
  SKIP_RETURN_CODE 77
  TIMEOUT 900
  ENVIRONMENT "VARNALO_BUILD_DIR=${PROJECT_BINARY_DIR}")

# A fuzz build folder (scripts/fuzz): clang with libc++, the fuzzer's instrumentation and
# the address and undefined-behaviour sanitizers over every object. {fmt} is used
# header-only there: the system library is built against libstdc++.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz build needs clang (scripts/fuzz uses clang++-16)")
endif()
add_compile_options(-stdlib=libc++ -O1 -g -fno-omit-frame-pointer
                    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
add_link_options(-stdlib=libc++ -fsanitize=address,undefined)
set(VARNALO_FMT fmt::fmt-header-only)

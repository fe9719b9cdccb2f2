# Third-party libraries of the program, all from Debian packages (scripts/install-deps);
# for Windows, cross-built from Debian's sources (scripts/windows-deps). The tests find
# their own (tests/CMakeLists.txt).
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
# Linked by each of our libraries; a fuzz build folder uses it header-only (cmake/Fuzz.cmake).
set(VARNALO_FMT fmt::fmt)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)
find_package(tomlplusplus REQUIRED)
# 1.4.0: the decoder's error status for a damaged metadata block.
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac>=1.4.0)
if(WIN32)
  # Only ICU's common library is built for Windows: it holds every table the program asks.
  find_package(ICU REQUIRED COMPONENTS uc)
  return()
endif()
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
# A replaced file's ACL is read and given to the file that replaces it.
pkg_check_modules(ACL REQUIRED IMPORTED_TARGET libacl)
pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)

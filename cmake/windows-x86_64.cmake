# Toolchain file for 64-bit Windows: MinGW-w64's GCC with POSIX threads (std::jthread
# needs them), static programs that import only Windows' own DLLs, the libraries that
# scripts/windows-deps built, and Wine to run what is built (tests included).
#   cmake -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x86_64.cmake
# VARNALO_WINDOWS_PREFIX is the prefix scripts/windows-deps prints; it defaults to the
# one it uses, below $VARNALO_WINDOWS_DEPS or the user's cache folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT VARNALO_WINDOWS_PREFIX)
  if(DEFINED ENV{VARNALO_WINDOWS_DEPS})
    set(deps "$ENV{VARNALO_WINDOWS_DEPS}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(deps "$ENV{XDG_CACHE_HOME}/varnalo/windows-deps")
  else()
    set(deps "$ENV{HOME}/.cache/varnalo/windows-deps")
  endif()
  set(VARNALO_WINDOWS_PREFIX "${deps}/x86_64-w64-mingw32")
  unset(deps)
endif()
set(VARNALO_WINDOWS_PREFIX "${VARNALO_WINDOWS_PREFIX}" CACHE PATH
    "The prefix of the Windows libraries (scripts/windows-deps)")
# The compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNALO_WINDOWS_PREFIX)

# Libraries, headers and packages come from the prefix and MinGW's own folder only;
# programs (pkg-config, the generators) are the build machine's.
set(CMAKE_FIND_ROOT_PATH "${VARNALO_WINDOWS_PREFIX}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the prefix's files only, with what a static library needs besides.
set(ENV{PKG_CONFIG_LIBDIR}
    "${VARNALO_WINDOWS_PREFIX}/lib/pkgconfig:${VARNALO_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# Wide-character Windows calls by default, and the API of Windows 10.
set(windows_defines "-DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_C_FLAGS_INIT "${windows_defines}")
set(CMAKE_CXX_FLAGS_INIT "${windows_defines}")
unset(windows_defines)
# The C and C++ runtimes and winpthreads are linked in: no MinGW DLL beside the program.
# The prefix comes first for the compiler's own libraries too: its libstdc++.a lets an
# unoptimised build link (scripts/windows-deps says why).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static \"-L${VARNALO_WINDOWS_PREFIX}/lib\"")

# ctest, test discovery and custom commands run the programs under Wine, with a Wine
# prefix inside the build folder.
get_filename_component(windows_wine "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-wine" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${windows_wine};--build-dir;${CMAKE_BINARY_DIR}")
unset(windows_wine)

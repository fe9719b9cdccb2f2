# Warning flags for the program's own targets (third-party code is left alone).
function(varnalo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(VARNALO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The files named by a platform (name_linux.cpp, name_posix.cpp, name_windows.cpp) that
# the platform built for has; the rest are every platform's.
function(varnalo_platform_sources list)
  if(WIN32)
    list(FILTER ${list} EXCLUDE REGEX "_(linux|posix)(_test)?\\.cpp$")
  else()
    list(FILTER ${list} EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  set(${list} ${${list}} PARENT_SCOPE)
endfunction()

# One static library per folder: every .cpp of the folder, not of its subfolders.
# A folder holding two layers names the files of one with ONLY and leaves them out of
# the other with EXCEPT (file names relative to the folder).
# A folder without sources yet still gets a target, so the links can be declared now.
function(varnalo_library target dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ONLY;EXCEPT")
  if(arg_ONLY)
    list(TRANSFORM arg_ONLY PREPEND ${dir}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    varnalo_platform_sources(sources)
    list(TRANSFORM arg_EXCEPT PREPEND ${dir}/)
    list(REMOVE_ITEM sources ${arg_EXCEPT})
  endif()
  if(NOT sources)
    set(empty ${PROJECT_BINARY_DIR}/generated/${target}_empty.cpp)
    file(WRITE ${empty} "// no sources yet\n")
    set(sources ${empty})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${VARNALO_FMT})
  varnalo_warnings(${target})
endfunction()

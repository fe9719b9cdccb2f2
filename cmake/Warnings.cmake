# Warning flags for the program's own targets (third-party code is left alone).
function(varnalo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(VARNALO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One static library per folder: every .cpp of the folder, not of its subfolders.
# A folder without sources yet still gets a target, so the links can be declared now.
function(varnalo_library target dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    set(empty ${PROJECT_BINARY_DIR}/generated/${target}_empty.cpp)
    file(WRITE ${empty} "// no sources yet\n")
    set(sources ${empty})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC fmt::fmt)
  set_target_properties(${target} PROPERTIES LINK_INTERFACE_MULTIPLICITY 3)
  varnalo_warnings(${target})
endfunction()

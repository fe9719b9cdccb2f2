// What the whole program says about the user's own folders where the platforms differ:
// the shell profiles its advice names, and the settings and cache folders it finds with
// no variable set.
#pragma once

#include <string>

namespace varnalo::test {

// What `completions install` adds to its advice where SHELL names no shell: on Windows
// where each PowerShell loads its profile, in the Documents folder; nothing elsewhere.
[[nodiscard]] std::string profiles_named();

struct ProgramAnswer {
  int code;
  std::string out;
  std::string err;
};
// `config path` with none of VARNALO_CONFIG_DIR, VARNALO_CACHE_DIR, HOME, XDG_CONFIG_HOME
// and XDG_CACHE_HOME set.
[[nodiscard]] ProgramAnswer config_path_without_variables();

}  // namespace varnalo::test

// The start-up files of the platform's own shell, which `completions install` names where
// SHELL names no shell: PowerShell's profiles on Windows, none on POSIX (there the advice
// speaks of SHELL's own startup file).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varnalo::cli {

struct ShellProfile {
  std::string shell;  // "PowerShell 7"
  std::filesystem::path file;
};

// Looked up afresh on every call; empty where the platform's folders can't be found.
std::vector<ShellProfile> platform_shell_profiles();

}  // namespace varnalo::cli

// Completion scripts for bash, elvish, fish, PowerShell and zsh, made from a grammar model.
#pragma once

#include <string>

#include "cli/grammar.h"
#include "cli/options.h"

namespace varnalo::cli {

// The script that completes `root.name` in the given shell.
std::string completion_script(const Command& root, Shell shell);

}  // namespace varnalo::cli

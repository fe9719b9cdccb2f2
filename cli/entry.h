// The program's entry: parses the command line, starts up in a fixed order, dispatches
// to one runner and turns its result into the exit code.
#pragma once

#include <span>
#include <string>

#include "core/base/error.h"

namespace varnalo::cli {

// `args` are the words after the program name. Gives the process exit code.
int run_main(std::span<const std::string> args);

// Prints "error: " and the chain joined by ": " on standard error; gives exit code 1.
int print_error_line(const ErrorChain& error);

}  // namespace varnalo::cli

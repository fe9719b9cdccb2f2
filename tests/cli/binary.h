// Runs the real varnalo binary with its own environment and captures both streams.
#pragma once

#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace varnalo::test {

using BinaryRun = ProgramRun;
using BinaryOptions = ProgramOptions;

inline BinaryRun run_binary(const std::vector<std::string>& args, const BinaryOptions& options = {}) {
  return run_program(VARNALO_BINARY, args, options);
}

}  // namespace varnalo::test

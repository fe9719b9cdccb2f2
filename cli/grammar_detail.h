// Texts of the grammar shared by the parser and the help: usage lines, help pages, errors.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar.h"

namespace varnalo::cli::detail {

// A command as reached from the root: the root first, the command itself last.
using Chain = std::span<const Command* const>;

std::string command_path(Chain chain);
std::string usage_lines(Chain chain);
std::string help_text(Chain chain, bool long_help);
std::string error_text(Chain chain, std::string_view message);

// The positional arguments of a command, in order.
std::vector<const Arg*> positionals(const Command& command);

}  // namespace varnalo::cli::detail

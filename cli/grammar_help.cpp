// Help pages, usage lines and usage-error texts, made from the grammar model.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "cli/grammar.h"
#include "cli/grammar_detail.h"
#include "core/base/text.h"

namespace varnalo::cli::detail {
namespace {

// Builds help pages, usage lines and usage errors as strings from the command model; printing is
// left to the caller. Help, usage and error texts describe the last command of a chain, while the
// earlier commands only supply the path before it, so those chains must not be empty. The help
// page gathers its entries as rows first, because the padding depends on the longest left cell,
// and the error text reuses the same usage lines.
struct Row {
  std::string left;
  std::string right;
};

// Rows of one section, their left column padded to `width`.
void put_rows(std::string& out, const std::vector<Row>& rows, std::size_t width) {
  for (const Row& r : rows) {
    // A row with no right cell is written bare, which keeps padding from trailing at the end of
    // the line.
    if (r.right.empty()) {
      out += fmt::format("  {}\n", r.left);
    } else {
      out += fmt::format("  {:<{}}  {}\n", r.left, width, r.right);
    }
  }
}

std::string with_possible_values(const Arg& a) {
  if (a.possible_values.empty()) return a.help;
  std::string text = a.help;
  if (!text.empty()) text += ' ';
  return text + "[possible values: " + core::join(a.possible_values, ", ") + "]";
}

bool has_own_options(const Command& c) {
  return std::any_of(c.args.begin(), c.args.end(),
                     [](const Arg& a) { return a.form != Arg::Form::Positional; });
}

}  // namespace

// The pointers lead into `command.args`, so they hold only while the command lives and its
// argument list is not changed.
std::vector<const Arg*> positionals(const Command& command) {
  std::vector<const Arg*> out;
  for (const Arg& a : command.args) {
    if (a.form == Arg::Form::Positional) out.push_back(&a);
  }
  return out;
}

std::string command_path(Chain chain) {
  std::string out;
  for (const Command* c : chain) {
    if (!out.empty()) out += ' ';
    out += c->name;
  }
  return out;
}

std::string usage_lines(Chain chain) {
  const Command& c = *chain.back();
  const std::string path = command_path(chain);
  std::string line = path;
  if (has_own_options(c)) line += " [OPTIONS]";
  for (const Arg* a : positionals(c)) line.append(" ").append(a->display());
  if (!c.has_subcommands()) return line;
  const std::string command_word = c.subcommand_required ? "<COMMAND>" : "[COMMAND]";
  // Arguments and subcommands cannot be combined here, so each gets its own usage line. The seven
  // spaces are the width of "Usage: ", which puts the second path right under the first.
  if (c.args_exclude_subcommands) {
    return line + "\n       " + path + " <COMMAND>";
  }
  return line + " " + command_word;
}

std::string help_text(Chain chain, bool long_help) {
  const Command& c = *chain.back();
  std::string out;
  if (!c.about.empty()) out += c.about + "\n\n";
  out += "Usage: " + usage_lines(chain) + "\n";

  if (c.has_subcommands()) {
    std::vector<Row> rows;
    for (const Command& s : c.subcommands) rows.push_back({s.name, s.about});
    const Command help = help_command_for(c);
    rows.push_back({help.name, help.about});
    std::size_t width = 0;
    for (const Row& r : rows) width = std::max(width, r.left.size());
    out += "\nCommands:\n";
    put_rows(out, rows, width);
  }

  std::vector<Row> arguments;
  std::vector<Row> options;
  for (const Arg& a : c.args) {
    if (a.form == Arg::Form::Positional) {
      arguments.push_back({a.display(), with_possible_values(a)});
    } else {
      // Four spaces stand in for the "-h, " of the rows below, so the long names line up.
      options.push_back({"    " + a.display(), with_possible_values(a)});
    }
  }
  const bool more_with_long = !c.after_long_help.empty() && !long_help;
  // This row is added for every command, so the Options section is never empty and needs no check
  // before its heading.
  options.push_back({"-h, --help", more_with_long ? "Print help (--help shows more)" : "Print help"});
  if (!c.version.empty()) options.push_back({"-V, --version", "Print version"});

  // Arguments and options share one width, so their help texts start in the same column; the
  // commands above have their own.
  std::size_t width = 0;
  for (const Row& r : arguments) width = std::max(width, r.left.size());
  for (const Row& r : options) width = std::max(width, r.left.size());
  if (!arguments.empty()) {
    out += "\nArguments:\n";
    put_rows(out, arguments, width);
  }
  out += "\nOptions:\n";
  put_rows(out, options, width);

  if (!c.after_help.empty()) out += "\n" + c.after_help + "\n";
  if (long_help && !c.after_long_help.empty()) out += "\n" + c.after_long_help + "\n";
  return out;
}

std::string error_text(Chain chain, std::string_view message) {
  return fmt::format("error: {}\n\nUsage: {}\n\nRun '{} --help' for more information.\n", message,
                     usage_lines(chain), command_path(chain));
}

}  // namespace varnalo::cli::detail

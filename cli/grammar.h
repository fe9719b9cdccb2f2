// The program's own declarative command-line grammar: one model of commands, options,
// values and conflicts drives the parser, the help and usage texts and the completion scripts.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnalo::cli {

// How a value's bytes are taken: text must be valid UTF-8, a path may be any name the
// system accepts.
enum class ValueKind { Text, Path };

// What a completion script offers for a value.
enum class ValueHint { None, AnyPath, DirPath };

// A typed value: the number, or the reason the text is refused.
using NumberParser = std::function<std::expected<double, std::string>(std::string_view)>;

struct Arg {
  enum class Form { Flag, Option, Positional };

  std::string id;
  Form form = Form::Flag;
  std::string long_name;   // without the leading "--"; empty for a positional
  std::string value_name;  // "SECS", "FILE"
  std::string help;
  ValueKind value_kind = ValueKind::Text;
  ValueHint hint = ValueHint::None;
  std::vector<std::string> possible_values;  // compared exactly, letter case included
  NumberParser number;                       // set: the parser keeps the parsed number
  bool required = false;
  bool many = false;                   // a positional that takes every remaining value
  std::vector<std::string> conflicts;  // ids of arguments that may not come with this one

  static Arg flag(std::string id, std::string long_name, std::string help);
  static Arg option(std::string id, std::string long_name, std::string value_name,
                    std::string help);
  static Arg positional(std::string id, std::string value_name, std::string help);

  Arg& path(ValueHint completion_hint);
  Arg& values(std::vector<std::string> names);
  Arg& parsed_by(NumberParser parser);
  Arg& needed();
  Arg& repeated();
  Arg& conflicts_with(std::string other_id);

  // How messages and the usage line show the argument: "--out <DIR>", "--json", "<FILE>...".
  std::string display() const;
};

// At most one of the members may be given.
struct ArgGroup {
  std::string id;
  std::vector<std::string> members;
};

struct Command {
  std::string name;
  std::string about;
  std::string after_help;       // after the option lists, shown by -h and --help alike
  std::string after_long_help;  // shown only by --help and the help sub-command
  std::string version;          // non-empty: -V/--version at this level
  std::vector<Arg> args;
  std::vector<ArgGroup> groups;
  std::vector<Command> subcommands;
  bool subcommand_required = false;
  bool help_when_empty = false;           // nothing after the command: its help on stderr
  bool args_exclude_subcommands = false;  // an argument or a sub-command, never both

  Command& add(Arg arg);
  Command& add(Command subcommand);
  Command& group(ArgGroup g);

  const Arg* find_arg(std::string_view id) const;
  const Arg* find_long(std::string_view long_name) const;
  const Command* find_subcommand(std::string_view name) const;
  bool has_subcommands() const { return !subcommands.empty(); }
};

// The `help` sub-command the parser adds at every level that has sub-commands.
Command help_command_for(const Command& parent);

// Reading back an id that the grammar does not have, or in another form: a broken invariant.
class MatchError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The parsed arguments of one command, with the chosen sub-command's own below it.
class Matches {
 public:
  bool flag(std::string_view id) const;
  std::optional<std::string> value(std::string_view id) const;
  std::vector<std::string> values(std::string_view id) const;
  std::optional<double> number(std::string_view id) const;

  // The chosen sub-command, if any.
  const std::string* subcommand_name() const;
  const Matches* subcommand() const;

 private:
  friend class Parser;
  // Throws MatchError unless the command has the id in that form.
  void expect(std::string_view id, bool wants_flag) const;

  std::map<std::string, Arg::Form, std::less<>> ids_;
  std::set<std::string, std::less<>> flags_;
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::map<std::string, double, std::less<>> numbers_;
  std::string sub_name_;
  std::shared_ptr<Matches> sub_;
};

// Why the parse ended the run: help, version, or a usage error, with the text to print.
struct ParseExit {
  enum class Kind { Help, Version, HelpOnEmpty, UsageError };
  Kind kind;
  std::string text;  // complete, ending in a line feed

  int exit_code() const { return kind == Kind::Help || kind == Kind::Version ? 0 : 2; }
  bool to_stdout() const { return kind == Kind::Help || kind == Kind::Version; }
};

// args are the words after the program name.
std::expected<Matches, ParseExit> parse_command_line(const Command& root,
                                                     std::span<const std::string> args);

// A usage error found after parsing, shown with the root command's usage.
ParseExit usage_error(const Command& root, std::string_view message);

// Writes the text to standard output or standard error and gives the exit code.
int print_parse_exit(const ParseExit& exit);

// The help of the command reached by `path` from the root (names of sub-commands).
std::string render_help(const Command& root, std::span<const std::string> path, bool long_help);

}  // namespace varnalo::cli

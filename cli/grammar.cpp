// The grammar model and its parser.
#include "cli/grammar.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <utility>

#include <fmt/format.h>

#include "cli/fatal.h"
#include "cli/grammar_detail.h"
#include "core/base/text.h"

namespace varnalo::cli {

// The three factories set only what their form uses and leave the rest at its defaults: text
// value, no hint, not required, single. The setters below return the same Arg, so a grammar can
// chain them onto a factory call.
Arg Arg::flag(std::string id, std::string long_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.form = Form::Flag;
  a.long_name = std::move(long_name);
  a.help = std::move(help);
  return a;
}

Arg Arg::option(std::string id, std::string long_name, std::string value_name,
                std::string help) {
  Arg a;
  a.id = std::move(id);
  a.form = Form::Option;
  a.long_name = std::move(long_name);
  a.value_name = std::move(value_name);
  a.help = std::move(help);
  return a;
}

Arg Arg::positional(std::string id, std::string value_name, std::string help) {
  Arg a;
  a.id = std::move(id);
  a.form = Form::Positional;
  a.value_name = std::move(value_name);
  a.help = std::move(help);
  return a;
}

// Besides the completion hint, this lifts the UTF-8 check that store makes on text values, so a
// file name with arbitrary bytes gets through.
Arg& Arg::path(ValueHint completion_hint) {
  value_kind = ValueKind::Path;
  hint = completion_hint;
  return *this;
}

Arg& Arg::values(std::vector<std::string> names) {
  possible_values = std::move(names);
  return *this;
}

// Once set, store runs the parser on each value: a refusal ends the parse with its reason, and an
// accepted number can be read back through Matches::number.
Arg& Arg::parsed_by(NumberParser parser) {
  number = std::move(parser);
  return *this;
}

// For a positional this changes the display from "[FILE]" to "<FILE>", and check_level reports it
// when the words end without it.
Arg& Arg::needed() {
  required = true;
  return *this;
}

// The parser stays on such a positional instead of moving to the next one, so a positional
// declared after it would never be reached.
Arg& Arg::repeated() {
  many = true;
  return *this;
}

// Naming the conflict on one of the two arguments is enough, because check_level looks it up in
// both directions.
Arg& Arg::conflicts_with(std::string other_id) {
  conflicts.push_back(std::move(other_id));
  return *this;
}

std::string Arg::display() const {
  switch (form) {
    case Form::Flag:
      return "--" + long_name;
    case Form::Option:
      return fmt::format("--{} <{}>", long_name, value_name);
    case Form::Positional: {
      std::string s = required ? fmt::format("<{}>", value_name) : fmt::format("[{}]", value_name);
      if (many) s += "...";
      return s;
    }
  }
  return id;
}

Command& Command::add(Arg arg) {
  args.push_back(std::move(arg));
  return *this;
}

Command& Command::add(Command subcommand) {
  subcommands.push_back(std::move(subcommand));
  return *this;
}

Command& Command::group(ArgGroup g) {
  groups.push_back(std::move(g));
  return *this;
}

// Looks at this command's own arguments only; neither parents nor sub-commands are searched.
const Arg* Command::find_arg(std::string_view wanted) const {
  for (const Arg& a : args) {
    if (a.id == wanted) return &a;
  }
  return nullptr;
}

const Arg* Command::find_long(std::string_view wanted) const {
  for (const Arg& a : args) {
    // Positionals have an empty long name, so without the form test a word such as "--=x", whose
    // name part is empty, would match one.
    if (a.form != Arg::Form::Positional && a.long_name == wanted) return &a;
  }
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view wanted) const {
  for (const Command& c : subcommands) {
    if (c.name == wanted) return &c;
  }
  return nullptr;
}

// Lists the direct sub-commands of the parent and not "help" itself. The result is a separate
// Command outside the grammar tree, so whoever points to it must keep it alive.
Command help_command_for(const Command& parent) {
  Command help;
  help.name = "help";
  help.about = "Print this message or the help of the given command";
  std::vector<std::string> names;
  for (const Command& c : parent.subcommands) names.push_back(c.name);
  help.add(Arg::positional("command", "COMMAND", "The command whose help to print")
               .values(std::move(names))
               .repeated());
  return help;
}

// Tells a mistake in the program from an argument the user left out: an unknown id or a wrong form
// throws, while an id that is known but not given passes and the reader returns its empty answer.
// Options and positionals count as the same form here, since both carry values.
void Matches::expect(std::string_view id, bool wants_flag) const {
  const auto it = ids_.find(id);
  if (it == ids_.end()) {
    throw MatchError(fmt::format("the command line has no argument '{}'", id));
  }
  if ((it->second == Arg::Form::Flag) != wants_flag) {
    throw MatchError(fmt::format("argument '{}' is read back in the wrong form", id));
  }
}

bool Matches::flag(std::string_view id) const {
  expect(id, true);
  return flags_.contains(id);
}

// For a repeated argument this is the first value given; values() returns them all in order.
std::optional<std::string> Matches::value(std::string_view id) const {
  expect(id, false);
  const auto it = values_.find(id);
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::vector<std::string> Matches::values(std::string_view id) const {
  expect(id, false);
  const auto it = values_.find(id);
  if (it == values_.end()) return {};
  return it->second;
}

// Empty when the argument was not given, and also when it has no number parser, since store fills
// numbers_ only for those that do.
std::optional<double> Matches::number(std::string_view id) const {
  expect(id, false);
  const auto it = numbers_.find(id);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into this object, so it is valid only as long as these Matches live and stay
// in place.
const std::string* Matches::subcommand_name() const { return sub_ ? &sub_name_ : nullptr; }

const Matches* Matches::subcommand() const { return sub_.get(); }

namespace {

// A word of two or more characters beginning with "-" is an option, never a value.
bool looks_like_option(std::string_view w) { return w.size() >= 2 && w.front() == '-'; }

// Adds "help" by hand because the parser accepts that word without it being in the grammar's own
// list.
std::string names_of(const Command& c) {
  if (c.subcommands.empty()) return {};
  std::vector<std::string> names;
  for (const Command& s : c.subcommands) names.push_back(s.name);
  names.emplace_back("help");
  return core::join(names, ", ");
}

}  // namespace

// Walks the words once, left to right, descending into each named sub-command.
class Parser {
 public:
  // Only addresses into the grammar are kept, so the root must outlive the parser and must not be
  // changed while it runs.
  explicit Parser(const Command& root) { chain_.push_back(&root); }

  std::expected<Matches, ParseExit> run(std::span<const std::string> args) {
    Matches top;
    begin_level(top);
    Matches* current = &top;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& w = args[i];
      // Counts "--" as well, so a lone "--" is not an empty command line. The word that names a
      // sub-command is counted for the parent, and begin_level then starts the new level at 0.
      ++words_here_;
      const Command& cmd = *chain_.back();
      // Only the first "--" is swallowed. From then on each word is a positional value, even
      // another "--", "-x" or the name of a sub-command.
      if (!ended_ && w == "--") {
        ended_ = true;
        continue;
      }
      if (!ended_ && looks_like_option(w)) {
        if (w == "-h") return help(/*long_help=*/false);
        if (w == "-V" && !cmd.version.empty()) return version();
        // Whatever still has a single dash is refused here, including "-V" at a level without a
        // version and joined forms such as "-hV".
        if (w[1] != '-') return fail(fmt::format("unknown option '{}'", core::mark_control_characters(w)));
        const std::string_view body = std::string_view(w).substr(2);
        // The split is at the first "=": "--out=a=b" gives the name "out" and the value "a=b".
        // "--out=" gives an empty value, which differs from none at all, and without "=" the name
        // is the whole body.
        const std::size_t eq = body.find('=');
        const std::string_view name = body.substr(0, eq);
        std::optional<std::string> inline_value;
        if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
        // Help and version end the parse at once, so later words are not looked at and the
        // conflicts and required arguments of this level are not checked.
        if (name == "help" || (name == "version" && !cmd.version.empty())) {
          if (inline_value) return fail(fmt::format("'--{}' takes no value", name));
          if (name == "help") return help(/*long_help=*/true);
          return version();
        }
        const Arg* a = cmd.find_long(name);
        if (a == nullptr) return fail(fmt::format("unknown option '--{}'", core::mark_control_characters(name)));
        if (was_given(*a)) {
          return fail(fmt::format("'{}' was given more than once", a->display()));
        }
        given_.push_back(a);
        if (a->form == Arg::Form::Flag) {
          if (inline_value) return fail(fmt::format("'{}' takes no value", a->display()));
          current->flags_.insert(a->id);
          continue;
        }
        std::string value;
        if (inline_value) {
          value = std::move(*inline_value);
        } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
          value = args[++i];
        } else {
          return fail(fmt::format("'{}' needs a value", a->display()));
        }
        if (auto stored = store(*current, *a, value); !stored) return std::unexpected(stored.error());
        continue;
      }
      // A sub-command is recognised only until a single-valued positional has been filled; a
      // repeated one leaves the index at 0.
      if (!ended_ && cmd.has_subcommands() && positional_index_ == 0) {
        if (w == "help" && given_.empty()) return help_subcommand(args.subspan(i + 1));
        if (const Command* sub = cmd.find_subcommand(w)) {
          if (cmd.args_exclude_subcommands && !given_.empty()) {
            return fail(fmt::format("'{}' cannot be used with '{}'", w, given_.front()->display()));
          }
          // The parent level must be checked now, because begin_level clears given_. What may
          // still be missing is left out, as the words have not ended.
          if (auto checked = check_level(/*at_end=*/false); !checked) {
            return std::unexpected(checked.error());
          }
          current->sub_name_ = w;
          current->sub_ = std::make_shared<Matches>();
          current = current->sub_.get();
          chain_.push_back(sub);
          begin_level(*current);
          continue;
        }
        // With no positional to take it, the word can only be a wrong command name. Otherwise it
        // falls through and becomes a positional value.
        if (detail::positionals(cmd).empty()) {
          return fail(fmt::format("unknown command '{}' (expected one of: {})", core::mark_control_characters(w),
                                  names_of(cmd)));
        }
      }
      // Covers the case the block above skips: a positional is already filled and a sub-command's
      // name follows. After "--" the same word is a plain value.
      if (cmd.has_subcommands() && cmd.args_exclude_subcommands && !ended_ &&
          cmd.find_subcommand(w) != nullptr && !given_.empty()) {
        return fail(fmt::format("'{}' cannot be used with '{}'", w, given_.front()->display()));
      }
      const std::vector<const Arg*> pos = detail::positionals(cmd);
      if (positional_index_ >= pos.size()) {
        return fail(fmt::format("unexpected argument '{}'", core::mark_control_characters(w)));
      }
      const Arg* a = pos[positional_index_];
      // A repeated positional enters given_ once, however many values it takes, so check_level
      // never compares it with itself.
      if (!was_given(*a)) given_.push_back(a);
      if (!a->many) ++positional_index_;
      if (auto stored = store(*current, *a, w); !stored) return std::unexpected(stored.error());
    }
    // Comes before check_level, so an empty line gets the help text and not a complaint about a
    // missing argument or command.
    if (words_here_ == 0 && chain_.back()->help_when_empty) {
      return std::unexpected(
          ParseExit{ParseExit::Kind::HelpOnEmpty, detail::help_text(chain_, false)});
    }
    if (auto checked = check_level(/*at_end=*/true); !checked) {
      return std::unexpected(checked.error());
    }
    return top;
  }

 private:
  // Records every id of the level, given or not, so that Matches::expect can tell an argument left
  // out from one that does not exist. ended_ needs no reset: after "--" no further level can
  // begin.
  void begin_level(Matches& m) {
    for (const Arg& a : chain_.back()->args) m.ids_.emplace(a.id, a.form);
    words_here_ = 0;
    positional_index_ = 0;
    given_.clear();
  }

  bool was_given(const Arg& a) const {
    // Compares addresses, not ids, which works because given_ points at the grammar's own Arg
    // objects.
    return std::find(given_.begin(), given_.end(), &a) != given_.end();
  }

  // Checks in the order encoding, listed values, number, and the first failure ends the parse.
  // Messages quote the marked copy, while the value is stored exactly as typed.
  std::expected<void, ParseExit> store(Matches& m, const Arg& a, const std::string& value) {
    const std::string shown = core::mark_control_characters(value);
    if (a.value_kind == ValueKind::Text && !core::is_valid_utf8(value)) {
      return fail(fmt::format("invalid value '{}' for '{}': not valid UTF-8 text", shown,
                              a.display()));
    }
    if (!a.possible_values.empty() &&
        std::find(a.possible_values.begin(), a.possible_values.end(), value) ==
            a.possible_values.end()) {
      return fail(fmt::format("invalid value '{}' for '{}'\n  possible values: {}", shown,
                              a.display(), core::join(a.possible_values, ", ")));
    }
    if (a.number) {
      const std::expected<double, std::string> n = a.number(value);
      if (!n) return fail(fmt::format("invalid value '{}' for '{}': {}", shown, a.display(), n.error()));
      m.numbers_[a.id] = *n;
    }
    m.values_[a.id].push_back(value);
    return {};
  }

  // Compares each given argument with those before it and names the later one first: "--a --b" in
  // conflict gives "'--b' cannot be used with '--a'". given_ holds each argument once, so two
  // different members of a group are enough for a clash.
  std::expected<void, ParseExit> check_level(bool at_end) {
    const Command& cmd = *chain_.back();
    for (std::size_t k = 0; k < given_.size(); ++k) {
      for (std::size_t j = 0; j < k; ++j) {
        const Arg& later = *given_[k];
        const Arg& earlier = *given_[j];
        const auto names = [](const Arg& x, const Arg& y) {
          return std::find(x.conflicts.begin(), x.conflicts.end(), y.id) != x.conflicts.end();
        };
        bool clash = names(later, earlier) || names(earlier, later);
        for (const ArgGroup& g : cmd.groups) {
          const auto in = [&](const Arg& x) {
            return std::find(g.members.begin(), g.members.end(), x.id) != g.members.end();
          };
          clash = clash || (in(later) && in(earlier));
        }
        if (clash) {
          return fail(fmt::format("'{}' cannot be used with '{}'", later.display(), earlier.display()));
        }
      }
    }
    if (!at_end) return {};
    for (const Arg* a : detail::positionals(cmd)) {
      if (a->required && !was_given(*a)) {
        return fail(fmt::format("missing required argument '{}'", a->display()));
      }
    }
    // Where arguments and sub-commands exclude each other, a given argument takes the place of the
    // required command.
    if (cmd.subcommand_required && !(cmd.args_exclude_subcommands && !given_.empty())) {
      return fail(fmt::format("'{}' needs a command (one of: {})", detail::command_path(chain_),
                              names_of(cmd)));
    }
    return {};
  }

  // `help` followed by the names of the commands whose long help to print.
  std::expected<Matches, ParseExit> help_subcommand(std::span<const std::string> rest) {
    const Command& parent = *chain_.back();
    // Two chains are kept apart: target follows the named commands and selects the help to print,
    // while chain_ ends in the help command itself, so "help -h" and error messages refer to that
    // one.
    std::vector<const Command*> target = chain_;
    synthetic_.push_back(help_command_for(parent));
    chain_.push_back(&synthetic_.back());
    for (const std::string& w : rest) {
      if (w == "-h" || w == "--help") return help(/*long_help=*/w == "--help");
      if (looks_like_option(w)) return fail(fmt::format("unknown option '{}'", core::mark_control_characters(w)));
      const Command* sub = target.back()->find_subcommand(w);
      // Lets "help help" work at a level with sub-commands. The command made here has none itself,
      // so one more word after it is an unexpected argument.
      if (sub == nullptr && w == "help" && target.back()->has_subcommands()) {
        synthetic_.push_back(help_command_for(*target.back()));
        sub = &synthetic_.back();
      }
      if (sub == nullptr && !target.back()->has_subcommands()) {
        return fail(fmt::format("unexpected argument '{}' ('{}' has no commands)", core::mark_control_characters(w),
                                detail::command_path(target)));
      }
      if (sub == nullptr) {
        return fail(fmt::format("unknown command '{}' (expected one of: {})", core::mark_control_characters(w),
                                names_of(*target.back())));
      }
      target.push_back(sub);
    }
    return std::unexpected(ParseExit{ParseExit::Kind::Help, detail::help_text(target, true)});
  }

  std::unexpected<ParseExit> help(bool long_help) const {
    return std::unexpected(ParseExit{ParseExit::Kind::Help, detail::help_text(chain_, long_help)});
  }

  // The level only decides whether the option exists; the name and version printed are the root's.
  std::unexpected<ParseExit> version() const {
    const Command& root = *chain_.front();
    return std::unexpected(
        ParseExit{ParseExit::Kind::Version, fmt::format("{} {}\n", root.name, root.version)});
  }

  // The words a message quotes have their control characters marked; DEL, C1 and bad UTF-8
  // are replaced here, as on every error line.
  std::unexpected<ParseExit> fail(std::string_view message) const {
    return std::unexpected(ParseExit{ParseExit::Kind::UsageError,
                                     detail::error_text(chain_, core::terminal_text(message, core::LineFeeds::Keep))});
  }

  // The root first and the current level last; it is never empty.
  std::vector<const Command*> chain_;
  std::deque<Command> synthetic_;  // the help sub-commands; a deque keeps their addresses
  std::vector<const Arg*> given_;  // this level's arguments, in the order first given
  std::size_t words_here_ = 0;
  std::size_t positional_index_ = 0;
  bool ended_ = false;
};

// Each call uses a fresh parser, since its state is not reset between runs. The result holds its
// own strings and numbers, so it does not depend on the grammar afterwards.
std::expected<Matches, ParseExit> parse_command_line(const Command& root,
                                                     std::span<const std::string> args) {
  return Parser(root).run(args);
}

ParseExit usage_error(const Command& root, std::string_view message) {
  const Command* chain[] = {&root};
  return ParseExit{ParseExit::Kind::UsageError, detail::error_text(chain, message)};
}

// Goes through write_stream, so a failed write to standard output is remembered for
// finish_standard_output.
int print_parse_exit(const ParseExit& exit) {
  write_stream(exit.to_stdout() ? stdout : stderr, exit.text);
  return exit.exit_code();
}

// An empty path gives the root's help. A name missing from the grammar throws, because the path
// comes from the program and not from the parsed words.
std::string render_help(const Command& root, std::span<const std::string> path, bool long_help) {
  std::vector<const Command*> chain{&root};
  for (const std::string& name : path) {
    const Command* sub = chain.back()->find_subcommand(name);
    if (sub == nullptr) throw MatchError(fmt::format("no command '{}'", name));
    chain.push_back(sub);
  }
  return detail::help_text(chain, long_help);
}

}  // namespace varnalo::cli

// The zsh completion script: an _arguments function a command, sub-commands reached by state.
#include "cli/completion_detail.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/grammar_detail.h"
#include "core/base/text.h"

namespace varnalo::cli::detail {
namespace {

// Text inside the brackets of a zsh _arguments entry.
std::string zsh_bracketed(std::string_view s) {
  std::string out;
  for (char c : s) {
    // A bare `]` would end the help text and a bare colon its field, so `a:b` becomes `a\:b`. The
    // backslash is escaped too, or it would take effect on the character after it.
    if (c == '[' || c == ']' || c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

// Builds the entry in the order _arguments reads it: excluded options, name, help, then the
// value's message and action. A directory option may give `(--stdout)--out=[Where to
// write]:DIR:_files -/`, which sh_quote then makes one shell word.
std::string zsh_option_spec(const Command& c, const Arg& a) {
  // zsh leaves out an option already given by itself.
  const std::vector<std::string> excluded = excluded_by(c, a);
  std::string entry;
  if (!excluded.empty()) entry += "(" + core::join(excluded, " ") + ")";
  entry += "--" + a.long_name;
  // With `=` zsh takes the value either in the same word or as the next one.
  if (a.form == Arg::Form::Option) entry += "=";
  entry += "[" + zsh_bracketed(a.help) + "]";
  if (a.form == Arg::Form::Option) {
    // A lone space as the action makes zsh show the message and offer no matches. The tests below
    // run from weak to strong: possible values come last and replace a path action.
    std::string action = " ";
    if (a.hint == ValueHint::DirPath) action = "_files -/";
    if (a.hint == ValueHint::AnyPath) action = "_files";
    if (!a.possible_values.empty()) action = "(" + core::join(a.possible_values, " ") + ")";
    entry += ":" + zsh_bracketed(a.value_name) + ":" + action;
  }
  return sh_quote(entry);
}

std::string zsh_positional_spec(const Arg& a) {
  std::string action = " ";
  if (a.hint == ValueHint::DirPath) action = "_files -/";
  if (a.hint == ValueHint::AnyPath) action = "_files";
  if (!a.possible_values.empty()) action = "(" + core::join(a.possible_values, " ") + ")";
  // `*:` covers all the remaining words, `:` a required one and `::` an optional one. An argument
  // that takes many values gets `*:` whether it is required or not.
  std::string lead = a.many ? "*:" : (a.required ? ":" : "::");
  return sh_quote(lead + zsh_bracketed(a.value_name) + ":" + action);
}

}  // namespace

// Writes one function per node, named by its id, and a `_first` function beside it where there are
// sub-commands. They call each other by name when completion runs, so the ids in Sub::node must
// match those of the nodes.
std::string zsh_script(const Tree& tree, const std::string& name) {
  std::string out = fmt::format("#compdef {}\n\n# zsh completion for {}\n", name, name);
  for (const Node& n : tree.nodes()) {
    const Command& c = *n.command;
    std::vector<std::string> specs;
    for (const Arg& a : c.args) {
      if (a.form != Arg::Form::Positional) specs.push_back(zsh_option_spec(c, a));
    }
    // The braces stay outside the quotes so that the shell expands this into two entries, one per
    // spelling.
    specs.push_back("'(- *)'{-h,--help}'[Print help]'");
    if (!c.version.empty()) specs.push_back("'(- *)'{-V,--version}'[Print version]'");
    if (n.subs.empty()) {
      for (const Arg* a : detail::positionals(c)) specs.push_back(zsh_positional_spec(*a));
    } else {
      specs.push_back(sh_quote(":command:_" + n.id + "_first"));
      // `*::` narrows $words to the remaining arguments, so $words[1] in the case below is the
      // sub-command's name.
      specs.push_back("'*::arg:->rest'");
    }
    out += fmt::format("\n_{}() {{\n  local curcontext=\"$curcontext\" state line ret=1\n", n.id);
    out += "  typeset -A opt_args\n";
    out += "  _arguments -s -S -C \\\n";
    for (std::size_t i = 0; i < specs.size(); ++i) {
      // The help entry is there for each node, so the list is not empty and the command does end
      // in `&& ret=0`.
      out += "    " + specs[i] + (i + 1 < specs.size() ? " \\\n" : " && ret=0\n");
    }
    if (!n.subs.empty()) {
      out += "  case $state in\n    (rest)\n";
      out += fmt::format("      curcontext=\"${{curcontext%:*:*}}:{}-$words[1]:\"\n", n.id);
      out += "      case $words[1] in\n";
      for (const Sub& s : n.subs) out += fmt::format("        ({}) _{} && ret=0 ;;\n", s.name, s.node);
      out += "      esac\n      ;;\n  esac\n";
    }
    out += "  return ret\n}\n";
    if (!n.subs.empty()) {
      out += fmt::format("\n_{}_first() {{\n  local -a commands\n  commands=(\n", n.id);
      // _describe splits at the colon, so a sub-command's name must not contain one.
      for (const Sub& s : n.subs) out += "    " + sh_quote(s.name + ":" + s.about) + "\n";
      out += "  )\n";
      const std::vector<const Arg*> pos = detail::positionals(c);
      // The first word may be a sub-command or a value of the first positional argument, so both
      // are offered when that argument has a fixed list.
      if (!pos.empty() && !pos.front()->possible_values.empty()) {
        out += fmt::format(
            "  _alternative {} 'commands:command:{{_describe -t commands command commands}}'\n",
            sh_quote(fmt::format("values:{}:({})", pos.front()->value_name,
                                 core::join(pos.front()->possible_values, " "))));
      } else {
        out += fmt::format("  _describe -t commands {} commands\n", sh_quote(n.path + " command"));
      }
      out += "}\n";
    }
  }
  // Autoloaded by zsh, the file's body is itself the first completion call and must run the root's
  // function at once; when sourced, it only registers it.
  out += fmt::format(
      "\nif [[ ${{zsh_eval_context[-1]}} == loadautofunc ]]; then\n  _{0} \"$@\"\nelse\n"
      "  compdef _{0} {1}\nfi\n",
      tree.nodes().front().id, name);
  return out;
}

}  // namespace varnalo::cli::detail

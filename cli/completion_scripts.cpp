// Completion scripts for bash, elvish, fish, PowerShell and zsh, made from a grammar model.
//
// Every script walks the words before the cursor the way the parser does: options are
// skipped (with their value when it is a separate word), "--" ends the options, and a
// word naming a sub-command before any positional value descends into it. The place
// reached (a node) and the number of positional values seen there pick the candidates.
#include "cli/completion_scripts.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/completion_detail.h"
#include "cli/grammar_detail.h"

namespace varnalo::cli {
namespace detail {
namespace {

// The words `help` takes, as a tree of its own: the names of the level's commands, each
// followed by the names of its own, and nothing after a command without any. No options.
Command help_names(const Command& c) {
  Command names;
  names.name = c.name;
  names.about = c.about;
  for (const Command& s : c.subcommands) names.add(help_names(s));
  return names;
}

std::string hint_name(ValueHint h) {
  switch (h) {
    case ValueHint::None:
      return "none";
    case ValueHint::AnyPath:
      return "file";
    case ValueHint::DirPath:
      return "dir";
  }
  return "none";
}

}  // namespace

void Tree::visit(const Command& c, const std::string& id, const std::string& path) {
  const std::size_t index = nodes_.size();
  nodes_.push_back(Node{id, path, &c, {}});
  if (!c.has_subcommands()) return;
  std::vector<Sub> subs;
  for (const Command& s : c.subcommands) subs.push_back({s.name, s.about, id + "__" + s.name});
  Command help = help_names(c);
  help.name = "help";
  help.about = help_command_for(c).about;
  helps_.push_back(std::move(help));
  const Command& names = helps_.back();  // a deque keeps its address
  subs.push_back({"help", names.about, id + "__help"});
  nodes_[index].subs = subs;
  for (const Command& s : c.subcommands) visit(s, id + "__" + s.name, path + " " + s.name);
  visit_help(names, id + "__help", path + " help");
}

void Tree::visit_help(const Command& c, const std::string& id, const std::string& path) {
  const std::size_t index = nodes_.size();
  nodes_.push_back(Node{id, path, &c, {}});
  for (const Command& s : c.subcommands) nodes_[index].subs.push_back({s.name, s.about, id + "__" + s.name});
  for (const Command& s : c.subcommands) visit_help(s, id + "__" + s.name, path + " " + s.name);
}

std::string sh_quote(std::string_view s) {  // bash, zsh
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The options that may no longer be given once `a` is: its conflicts both ways and the
// other members of its groups, as "--name".
std::vector<std::string> excluded_by(const Command& c, const Arg& a) {
  std::vector<std::string> excluded;
  for (const std::string& id : a.conflicts) {
    if (const Arg* o = c.find_arg(id)) excluded.push_back("--" + o->long_name);
  }
  for (const Arg& o : c.args) {
    if (&o == &a || o.form == Arg::Form::Positional) continue;
    for (const std::string& id : o.conflicts) {
      if (id == a.id) excluded.push_back("--" + o.long_name);
    }
    for (const ArgGroup& g : c.groups) {
      const auto in = [&](const std::string& x) {
        return std::find(g.members.begin(), g.members.end(), x) != g.members.end();
      };
      if (in(a.id) && in(o.id)) excluded.push_back("--" + o.long_name);
    }
  }
  return excluded;
}

Tables tables_of(const Tree& tree) {
  Tables t;
  for (const Node& n : tree.nodes()) {
    const Command& c = *n.command;
    std::vector<std::pair<std::string, std::string>> opts;
    for (const Arg& a : c.args) {
      if (a.form == Arg::Form::Positional) continue;
      opts.emplace_back("--" + a.long_name, a.help);
      if (a.form == Arg::Form::Option) {
        t.takes_value.emplace_back(n.id + ":--" + a.long_name, hint_name(a.hint));
        if (!a.possible_values.empty()) {
          std::vector<std::pair<std::string, std::string>> vs;
          for (const std::string& v : a.possible_values) vs.emplace_back(v, "");
          t.words.emplace_back(n.id + ":--" + a.long_name, vs);
        }
      }
    }
    opts.emplace_back("--help", "Print help");
    if (!c.version.empty()) opts.emplace_back("--version", "Print version");
    t.options.emplace_back(n.id, opts);
    for (const Sub& s : n.subs) t.descend.emplace_back(n.id + ":" + s.name, s.node);
    const std::vector<const Arg*> pos = detail::positionals(c);
    const std::size_t count = std::max<std::size_t>(pos.size(), n.subs.empty() ? 0 : 1);
    for (std::size_t i = 0; i < count; ++i) {
      const Arg* a = i < pos.size() ? pos[i] : nullptr;
      const std::string key = a != nullptr && a->many ? n.id + ":*" : fmt::format("{}:{}", n.id, i);
      std::vector<std::pair<std::string, std::string>> vs;
      if (i == 0) {
        for (const Sub& s : n.subs) vs.emplace_back(s.name, s.about);
      }
      if (a != nullptr) {
        for (const std::string& v : a->possible_values) vs.emplace_back(v, "");
        if (a->hint != ValueHint::None) t.paths.emplace_back(key, hint_name(a->hint));
      }
      if (!vs.empty()) t.words.emplace_back(key, vs);
    }
  }
  return t;
}

}  // namespace detail

std::string completion_script(const Command& root, Shell shell) {
  const detail::Tree tree(root);
  switch (shell) {
    case Shell::Bash:
      return detail::bash_script(tree, root.name);
    case Shell::Elvish:
      return detail::elvish_script(tree, root.name);
    case Shell::Fish:
      return detail::fish_script(tree, root.name);
    case Shell::Powershell:
      return detail::powershell_script(tree, root.name);
    case Shell::Zsh:
      return detail::zsh_script(tree, root.name);
  }
  return {};
}

}  // namespace varnalo::cli

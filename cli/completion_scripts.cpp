// Completion scripts for bash, elvish, fish, PowerShell and zsh, made from a grammar model.
//
// Every script walks the words before the cursor the way the parser does: options are
// skipped (with their value when it is a separate word), "--" ends the options, and a
// word naming a sub-command before any positional value descends into it. The place
// reached (a node) and the number of positional values seen there pick the candidates.
#include "cli/completion_scripts.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/grammar_detail.h"
#include "core/base/text.h"

namespace varnalo::cli {
namespace {

struct Sub {
  std::string name;
  std::string about;
  std::string node;  // the id of the sub-command's node
};

struct Node {
  std::string id;  // "varnalo__config__set": a valid identifier in every shell
  std::string path;  // "varnalo config set"
  const Command* command = nullptr;
  std::vector<Sub> subs;  // with the help sub-command last
};

// The words `help` takes, as a tree of its own: the names of the level's commands, each
// followed by the names of its own, and nothing after a command without any. No options.
Command help_names(const Command& c) {
  Command names;
  names.name = c.name;
  names.about = c.about;
  for (const Command& s : c.subcommands) names.add(help_names(s));
  return names;
}

// Every command of the grammar, the help sub-commands included, parents first.
class Tree {
 public:
  explicit Tree(const Command& root) { visit(root, root.name, root.name); }
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  void visit(const Command& c, const std::string& id, const std::string& path) {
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

  // The tree below `help` adds no help of its own.
  void visit_help(const Command& c, const std::string& id, const std::string& path) {
    const std::size_t index = nodes_.size();
    nodes_.push_back(Node{id, path, &c, {}});
    for (const Command& s : c.subcommands) nodes_[index].subs.push_back({s.name, s.about, id + "__" + s.name});
    for (const Command& s : c.subcommands) visit_help(s, id + "__" + s.name, path + " " + s.name);
  }

  std::deque<Command> helps_;
  std::vector<Node> nodes_;
};

std::vector<std::string> option_words(const Command& c) {
  std::vector<std::string> out;
  for (const Arg& a : c.args) {
    if (a.form != Arg::Form::Positional) out.push_back("--" + a.long_name);
  }
  out.push_back("--help");
  out.push_back("-h");
  if (!c.version.empty()) {
    out.push_back("--version");
    out.push_back("-V");
  }
  return out;
}

// Words offered for the positional value at `index` (sub-commands count at index 0).
std::vector<std::string> words_at(const Node& n, std::size_t index) {
  std::vector<std::string> out;
  if (index == 0) {
    for (const Sub& s : n.subs) out.push_back(s.name);
  }
  const std::vector<const Arg*> pos = detail::positionals(*n.command);
  const Arg* a = nullptr;
  if (index < pos.size()) {
    a = pos[index];
  } else if (!pos.empty() && pos.back()->many) {
    a = pos.back();
  }
  if (a != nullptr) out.insert(out.end(), a->possible_values.begin(), a->possible_values.end());
  return out;
}

// The positional argument that takes the value at `index`, if any.
const Arg* positional_at(const Node& n, std::size_t index) {
  const std::vector<const Arg*> pos = detail::positionals(*n.command);
  if (index < pos.size()) return pos[index];
  if (!pos.empty() && pos.back()->many) return pos.back();
  return nullptr;
}

// ---- quoting ---------------------------------------------------------------------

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

std::string fish_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string doubled_quote(std::string_view s) {  // elvish
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string ps_quote(std::string_view s) {
  // PowerShell also takes the typographic single quotes as quote marks.
  static constexpr std::string_view quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    for (std::string_view q : quotes) {
      if (s.substr(i, q.size()) == q) {
        out += q;
        out += q;
        i += q.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += s[i++];
  }
  return out + "'";
}

// Text inside the brackets of a zsh _arguments entry.
std::string zsh_bracketed(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '[' || c == ']' || c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

// ---- bash --------------------------------------------------------------------------

std::string bash_script(const Tree& tree, const std::string& name) {
  std::string takes_value;
  std::string descend;
  std::string values;
  std::string options;
  std::string positionals;
  for (const Node& n : tree.nodes()) {
    for (const Arg& a : n.command->args) {
      if (a.form != Arg::Form::Option) continue;
      takes_value += fmt::format("            {}) skip=1 ;;\n", sh_quote(n.id + ":--" + a.long_name));
      std::string action = "return 0";
      if (a.hint == ValueHint::DirPath) action = "_varnalo_paths -d";
      if (a.hint == ValueHint::AnyPath) action = "_varnalo_paths -f";
      if (!a.possible_values.empty()) {
        action = fmt::format("_varnalo_words {}", sh_quote(core::join(a.possible_values, " ")));
      }
      values += fmt::format("            {}) {}; return 0 ;;\n",
                            sh_quote(n.id + ":--" + a.long_name), action);
    }
    for (const Sub& s : n.subs) {
      descend += fmt::format("                {}) node={}; npos=0; continue ;;\n",
                             sh_quote(n.id + ":" + s.name), s.node);
    }
    options += fmt::format("        {}) _varnalo_words {} ;;\n", n.id,
                           sh_quote(core::join(option_words(*n.command), " ")));
    const std::vector<const Arg*> pos = detail::positionals(*n.command);
    const std::size_t exact = pos.empty() || !pos.back()->many ? pos.size() : pos.size() - 1;
    for (std::size_t i = 0; i < std::max<std::size_t>(exact, n.subs.empty() ? 0 : 1); ++i) {
      const Arg* a = positional_at(n, i);
      std::string action = fmt::format("_varnalo_words {}", sh_quote(core::join(words_at(n, i), " ")));
      if (a != nullptr && a->hint != ValueHint::None) {
        action = a->hint == ValueHint::DirPath ? "_varnalo_paths -d" : "_varnalo_paths -f";
      }
      positionals += fmt::format("        {}) {} ;;\n", sh_quote(fmt::format("{}:{}", n.id, i)), action);
    }
    if (!pos.empty() && pos.back()->many) {
      const Arg& a = *pos.back();
      std::string action = fmt::format("_varnalo_words {}", sh_quote(core::join(a.possible_values, " ")));
      if (a.hint != ValueHint::None) action = a.hint == ValueHint::DirPath ? "_varnalo_paths -d" : "_varnalo_paths -f";
      positionals += fmt::format("        {}:*) {} ;;\n", sh_quote(n.id), action);
    }
  }

  return fmt::format(R"(# bash completion for {name}
_varnalo_words() {{
    local IFS=$' \t\n'
    mapfile -t COMPREPLY < <(compgen -W "$1" -- "$cur")
}}

_varnalo_paths() {{
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen "$1" -- "$cur")
}}

_varnalo() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local prev=""
    if ((COMP_CWORD > 0)); then prev="${{COMP_WORDS[COMP_CWORD - 1]}}"; fi
    local node={root} npos=0 skip=0 ended=0 i w
    COMPREPLY=()
    # bash splits "--out=DIR" into "--out", "=" and "DIR".
    for ((i = 1; i < COMP_CWORD; i++)); do
        w="${{COMP_WORDS[i]}}"
        if ((skip)); then
            skip=0
            if [[ $w == = ]]; then skip=1; fi
            continue
        fi
        if ((!ended)) && [[ $w == -- ]]; then ended=1; continue; fi
        if ((!ended)) && [[ $w == -?* ]]; then
            case "$node:$w" in
{takes_value}            esac
            continue
        fi
        if ((!ended && npos == 0)); then
            case "$node:$w" in
{descend}            esac
        fi
        npos=$((npos + 1))
    done
    local opt=""
    if ((COMP_CWORD > 1)) && [[ $prev == --* ]]; then
        opt=$prev
        if [[ $cur == = ]]; then cur=""; fi
    elif ((COMP_CWORD > 2)) && [[ $prev == = && ${{COMP_WORDS[COMP_CWORD - 2]}} == --* ]]; then
        opt=${{COMP_WORDS[COMP_CWORD - 2]}}
    fi
    if ((!ended)) && [[ -n $opt ]]; then
        case "$node:$opt" in
{values}        esac
    fi
    if ((!ended)) && [[ $cur == -* ]]; then
        case "$node" in
{options}        esac
        return 0
    fi
    case "$node:$npos" in
{positionals}    esac
    return 0
}}

complete -F _varnalo {name}
)",
                     fmt::arg("name", name), fmt::arg("root", tree.nodes().front().id),
                     fmt::arg("takes_value", takes_value), fmt::arg("descend", descend),
                     fmt::arg("values", values), fmt::arg("options", options),
                     fmt::arg("positionals", positionals));
}

// ---- zsh ---------------------------------------------------------------------------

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

std::string zsh_option_spec(const Command& c, const Arg& a) {
  // zsh leaves out an option already given by itself.
  const std::vector<std::string> excluded = excluded_by(c, a);
  std::string entry;
  if (!excluded.empty()) entry += "(" + core::join(excluded, " ") + ")";
  entry += "--" + a.long_name;
  if (a.form == Arg::Form::Option) entry += "=";
  entry += "[" + zsh_bracketed(a.help) + "]";
  if (a.form == Arg::Form::Option) {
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
  std::string lead = a.many ? "*:" : (a.required ? ":" : "::");
  return sh_quote(lead + zsh_bracketed(a.value_name) + ":" + action);
}

std::string zsh_script(const Tree& tree, const std::string& name) {
  std::string out = fmt::format("#compdef {}\n\n# zsh completion for {}\n", name, name);
  for (const Node& n : tree.nodes()) {
    const Command& c = *n.command;
    std::vector<std::string> specs;
    for (const Arg& a : c.args) {
      if (a.form != Arg::Form::Positional) specs.push_back(zsh_option_spec(c, a));
    }
    specs.push_back("'(- *)'{-h,--help}'[Print help]'");
    if (!c.version.empty()) specs.push_back("'(- *)'{-V,--version}'[Print version]'");
    if (n.subs.empty()) {
      for (const Arg* a : detail::positionals(c)) specs.push_back(zsh_positional_spec(*a));
    } else {
      specs.push_back(sh_quote(":command:_" + n.id + "_first"));
      specs.push_back("'*::arg:->rest'");
    }
    out += fmt::format("\n_{}() {{\n  local curcontext=\"$curcontext\" state line ret=1\n", n.id);
    out += "  typeset -A opt_args\n";
    out += "  _arguments -s -S -C \\\n";
    for (std::size_t i = 0; i < specs.size(); ++i) {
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
      for (const Sub& s : n.subs) out += "    " + sh_quote(s.name + ":" + s.about) + "\n";
      out += "  )\n";
      const std::vector<const Arg*> pos = detail::positionals(c);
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
  out += fmt::format(
      "\nif [[ ${{zsh_eval_context[-1]}} == loadautofunc ]]; then\n  _{0} \"$@\"\nelse\n"
      "  compdef _{0} {1}\nfi\n",
      tree.nodes().front().id, name);
  return out;
}

// ---- fish --------------------------------------------------------------------------

std::string fish_script(const Tree& tree, const std::string& name) {
  std::string takes_value;
  std::string descend;
  std::string lines;
  for (const Node& n : tree.nodes()) {
    const Command& c = *n.command;
    const std::string at = fish_quote("__varnalo_at " + n.id);
    for (const Arg& a : c.args) {
      if (a.form == Arg::Form::Positional) continue;
      std::vector<std::string> excluded = excluded_by(c, a);
      excluded.insert(excluded.begin(), "--" + a.long_name);
      const std::string offer = fish_quote(fmt::format("__varnalo_offer {} {}", n.id, core::join(excluded, " ")));
      std::string line = fmt::format("complete -c {} -n {} -l {}", name, offer, a.long_name);
      if (a.form == Arg::Form::Option) {
        takes_value += fmt::format("                case {}\n                    set skip 1\n",
                                   fish_quote(n.id + ":--" + a.long_name));
        line += " -r";
        if (a.hint == ValueHint::DirPath) {
          line += " -f -a '(__fish_complete_directories (commandline -ct))'";
        } else if (a.hint == ValueHint::AnyPath) {
          line += " -F";
        } else if (!a.possible_values.empty()) {
          line += " -f -a " + fish_quote(core::join(a.possible_values, " "));
        } else {
          line += " -f";
        }
      }
      lines += line + " -d " + fish_quote(a.help) + "\n";
    }
    lines += fmt::format("complete -c {} -n {} -s h -l help -d 'Print help'\n", name, at);
    if (!c.version.empty()) {
      lines += fmt::format("complete -c {} -n {} -s V -l version -d 'Print version'\n", name, at);
    }
    for (const Sub& s : n.subs) {
      descend += fmt::format("                case {}\n                    set node {}\n"
                             "                    set npos 0\n                    set given\n"
                             "                    continue\n",
                             fish_quote(n.id + ":" + s.name), s.node);
      lines += fmt::format("complete -c {} -n {} -f -a {} -d {}\n", name,
                           fish_quote(fmt::format("__varnalo_pos {} 0", n.id)), fish_quote(s.name),
                           fish_quote(s.about));
    }
    const std::vector<const Arg*> pos = detail::positionals(c);
    for (std::size_t i = 0; i < pos.size(); ++i) {
      const Arg& a = *pos[i];
      const std::string cond =
          fish_quote(fmt::format("__varnalo_pos {} {}{}", n.id, i, a.many ? " more" : ""));
      if (a.hint != ValueHint::None) {
        lines += fmt::format("complete -c {} -n {} -F\n", name, cond);
      } else if (!a.possible_values.empty()) {
        lines += fmt::format("complete -c {} -n {} -f -a {}\n", name, cond,
                             fish_quote(core::join(a.possible_values, " ")));
      }
    }
  }
  return fmt::format(R"(# fish completion for {name}
complete -c {name} -e
complete -c {name} -f

# Prints the place reached by the words before the cursor, the number of positional
# values seen there and the options given there ("--out" for "--out=DIR" too).
function __varnalo_place
    set -l words (commandline -opc)
    set -e words[1]
    set -l node {root}
    set -l npos 0
    set -l skip 0
    set -l ended 0
    set -l given
    for w in $words
        if test $skip = 1
            set skip 0
            continue
        end
        if test $ended = 0; and test "x$w" = x--
            set ended 1
            continue
        end
        if test $ended = 0; and string match -q -- '-?*' $w
            set -a given (string replace -r -- '=.*' '' $w)
            switch "$node:$w"
{takes_value}            end
            continue
        end
        if test $ended = 0; and test $npos = 0
            switch "$node:$w"
{descend}            end
        end
        set npos (math $npos + 1)
    end
    echo $node
    echo $npos
    for g in $given
        printf '%s\n' $g
    end
end

function __varnalo_at -a node
    set -l place (__varnalo_place)
    test "$place[1]" = "$node"
end

# True at `node` while none of the options that follow it was given there: an option is
# offered once, and not beside one it conflicts with.
function __varnalo_offer -a node
    set -e argv[1]
    set -l place (__varnalo_place)
    test "$place[1]" = "$node"; or return 1
    set -e place[1..2]
    for g in $place
        contains -- $g $argv; and return 1
    end
    return 0
end

# True at the positional value `index` of `node`; with "more", also at any later one.
function __varnalo_pos -a node index more
    set -l place (__varnalo_place)
    test "$place[1]" = "$node"; or return 1
    if test -n "$more"
        test $place[2] -ge $index
    else
        test $place[2] -eq $index
    end
end

{lines})",
                     fmt::arg("name", name), fmt::arg("root", tree.nodes().front().id),
                     fmt::arg("takes_value", takes_value), fmt::arg("descend", descend),
                     fmt::arg("lines", lines));
}

// ---- elvish and PowerShell: tables walked by a small completer ------------------------

struct Tables {
  std::vector<std::pair<std::string, std::string>> takes_value;  // "node:--opt" -> hint
  std::vector<std::pair<std::string, std::string>> descend;      // "node:sub" -> child node
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
      options;  // node -> (word, help)
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
      words;  // "node:i" or "node:*" -> (word, help)
  std::vector<std::pair<std::string, std::string>> paths;  // "node:i" or "node:*" -> hint
};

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

std::string elvish_script(const Tree& tree, const std::string& name) {
  const Tables t = tables_of(tree);
  const auto map = [](const std::vector<std::pair<std::string, std::string>>& m) {
    std::string out = "[";
    for (const auto& [k, v] : m) out += fmt::format("\n        &{}={}", doubled_quote(k), doubled_quote(v));
    return out + "\n    ]";
  };
  const auto cand_map = [](const auto& m) {
    std::string out = "[";
    for (const auto& [k, items] : m) {
      out += fmt::format("\n        &{}=[", doubled_quote(k));
      for (const auto& [word, help] : items) {
        out += fmt::format("[{} {}] ", doubled_quote(word), doubled_quote(help));
      }
      out += "]";
    }
    return out + "\n    ]";
  };
  return fmt::format(R"(# elvish completion for {name}
use path
use str

set edit:completion:arg-completer[{name}] = {{|@words|
    var takes-value = {takes_value}
    var descend = {descend}
    var options = {options}
    var candidates = {words}
    var paths = {paths}

    var node = {root}
    var npos = (num 0)
    var skip = $false
    var ended = $false
    var n = (count $words)
    for i [(range 1 (- $n 1))] {{
        var w = $words[$i]
        if $skip {{
            set skip = $false
            continue
        }}
        if (and (not $ended) (eq $w '--')) {{
            set ended = $true
            continue
        }}
        if (and (not $ended) (str:has-prefix $w '-') (not-eq $w '-')) {{
            if (has-key $takes-value $node':'$w) {{
                set skip = $true
            }}
            continue
        }}
        if (and (not $ended) (== $npos 0) (has-key $descend $node':'$w)) {{
            set node = $descend[$node':'$w]
            continue
        }}
        set npos = (+ $npos 1)
    }}

    var cur = $words[-1]
    var prev = $words[-2]
    fn offer {{|list|
        for c $list {{
            edit:complex-candidate $c[0] &display=(if (eq $c[1] '') {{ put $c[0] }} else {{ put $c[0]'  '$c[1] }})
        }}
    }}
    fn files {{|hint|
        if (eq $hint dir) {{
            edit:complete-filename $cur | each {{|c| if (path:is-dir &follow-symlink=$true $c[stem]) {{ put $c }} }}
        }} else {{
            edit:complete-filename $cur
        }}
    }}
    if (and (not $ended) (> $n 2) (has-key $takes-value $node':'$prev)) {{
        var hint = $takes-value[$node':'$prev]
        if (has-key $candidates $node':'$prev) {{
            offer $candidates[$node':'$prev]
        }} elif (not-eq $hint none) {{
            files $hint
        }}
    }} elif (and (not $ended) (str:has-prefix $cur '-')) {{
        offer $options[$node]
    }} else {{
        var key = $node':'(to-string $npos)
        if (not (or (has-key $candidates $key) (has-key $paths $key))) {{
            set key = $node':*'
        }}
        if (has-key $candidates $key) {{
            offer $candidates[$key]
        }}
        if (has-key $paths $key) {{
            files $paths[$key]
        }}
    }}
}}
)",
                     fmt::arg("name", name), fmt::arg("root", tree.nodes().front().id),
                     fmt::arg("takes_value", map(t.takes_value)), fmt::arg("descend", map(t.descend)),
                     fmt::arg("options", cand_map(t.options)), fmt::arg("words", cand_map(t.words)),
                     fmt::arg("paths", map(t.paths)));
}

std::string powershell_script(const Tree& tree, const std::string& name) {
  const Tables t = tables_of(tree);
  const auto map = [](const std::vector<std::pair<std::string, std::string>>& m) {
    std::string out = "@{";
    for (const auto& [k, v] : m) out += fmt::format("\n        {} = {}", ps_quote(k), ps_quote(v));
    return out + "\n    }";
  };
  const auto cand_map = [](const auto& m) {
    std::string out = "@{";
    for (const auto& [k, items] : m) {
      out += fmt::format("\n        {} = @(", ps_quote(k));
      bool first = true;
      for (const auto& [word, help] : items) {
        out += fmt::format("{}[pscustomobject]@{{ W = {}; H = {} }}", first ? "" : ", ",
                           ps_quote(word), ps_quote(help.empty() ? word : help));
        first = false;
      }
      out += ")";
    }
    return out + "\n    }";
  };
  return fmt::format(R"(# PowerShell completion for {name}
Register-ArgumentCompleter -Native -CommandName {quoted_name} -ScriptBlock {{
    param($wordToComplete, $commandAst, $cursorPosition)

    $takesValue = {takes_value}
    $descend = {descend}
    $options = {options}
    $candidates = {words}
    $paths = {paths}

    $words = @($commandAst.CommandElements |
        Where-Object {{ $_.Extent.EndOffset -le $cursorPosition }} |
        ForEach-Object {{ $_.ToString() }})
    $count = $words.Count
    if ($wordToComplete -ne '') {{ $count = $count - 1 }}
    $node = {root_quoted}
    $npos = 0
    $skip = $false
    $ended = $false
    $prev = ''
    for ($i = 1; $i -lt $count; $i++) {{
        $w = $words[$i]
        $prev = $w
        if ($skip) {{ $skip = $false; continue }}
        if (-not $ended -and $w -eq '--') {{ $ended = $true; continue }}
        if (-not $ended -and $w.Length -gt 1 -and $w.StartsWith('-')) {{
            if ($takesValue.ContainsKey("${{node}}:$w")) {{ $skip = $true }}
            continue
        }}
        if (-not $ended -and $npos -eq 0 -and $descend.ContainsKey("${{node}}:$w")) {{
            $node = $descend["${{node}}:$w"]
            continue
        }}
        $npos++
    }}

    $offer = @()
    if (-not $ended -and $takesValue.ContainsKey("${{node}}:$prev") -and $skip) {{
        if ($candidates.ContainsKey("${{node}}:$prev")) {{ $offer = $candidates["${{node}}:$prev"] }}
    }} elseif (-not $ended -and $wordToComplete.StartsWith('-')) {{
        $offer = $options[$node]
    }} else {{
        $key = "${{node}}:$npos"
        if (-not ($candidates.ContainsKey($key) -or $paths.ContainsKey($key))) {{ $key = "${{node}}:*" }}
        if ($candidates.ContainsKey($key)) {{ $offer = $candidates[$key] }}
    }}
    # When nothing is offered, PowerShell completes paths itself.
    $offer | Where-Object {{ $_.W -like "$wordToComplete*" }} | ForEach-Object {{
        [System.Management.Automation.CompletionResult]::new($_.W, $_.W, 'ParameterValue', $_.H)
    }}
}}
)",
                     fmt::arg("name", name), fmt::arg("quoted_name", ps_quote(name)),
                     fmt::arg("root_quoted", ps_quote(tree.nodes().front().id)),
                     fmt::arg("takes_value", map(t.takes_value)), fmt::arg("descend", map(t.descend)),
                     fmt::arg("options", cand_map(t.options)), fmt::arg("words", cand_map(t.words)),
                     fmt::arg("paths", map(t.paths)));
}

}  // namespace

std::string completion_script(const Command& root, Shell shell) {
  const Tree tree(root);
  switch (shell) {
    case Shell::Bash:
      return bash_script(tree, root.name);
    case Shell::Elvish:
      return elvish_script(tree, root.name);
    case Shell::Fish:
      return fish_script(tree, root.name);
    case Shell::Powershell:
      return powershell_script(tree, root.name);
    case Shell::Zsh:
      return zsh_script(tree, root.name);
  }
  return {};
}

}  // namespace varnalo::cli

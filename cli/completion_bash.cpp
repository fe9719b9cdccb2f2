// The bash completion script: case tables keyed by "node:word", walked by one function.
#include "cli/completion_detail.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/grammar_detail.h"
#include "core/base/text.h"

namespace varnalo::cli::detail {
namespace {

// Every dash word offered at one node, joined into a single `options` arm by `bash_script`.
// Declared arguments appear by long name only; positionals are left out since they have no dash
// word.
std::vector<std::string> option_words(const Command& c) {
  std::vector<std::string> out;
  for (const Arg& a : c.args) {
    if (a.form != Arg::Form::Positional) out.push_back("--" + a.long_name);
  }
  out.push_back("--help");
  out.push_back("-h");
  // Version words appear only on a command that carries a version string.
  if (!c.version.empty()) {
    out.push_back("--version");
    out.push_back("-V");
  }
  return out;
}

// Words offered for the positional value at `index` (sub-commands count at index 0).
std::vector<std::string> words_at(const Node& n, std::size_t index) {
  std::vector<std::string> out;
  // Sub-command names and the first positional's values can share index 0, so both go into the
  // same list.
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

}  // namespace

// One pass over the nodes fills five strings of `case` arms, which the template at the end drops
// into the shell function. Keys start with the node id, so the same word can mean different things
// under different sub-commands.
std::string bash_script(const Tree& tree, const std::string& name) {
  std::string takes_value;
  std::string descend;
  std::string values;
  std::string options;
  std::string positionals;
  for (const Node& n : tree.nodes()) {
    for (const Arg& a : n.command->args) {
      if (a.form != Arg::Form::Option) continue;
      // Makes the walk pass over the option's value, so that `--out DIR` does not count DIR as a
      // positional or take it for a sub-command.
      takes_value += fmt::format("            {}) skip=1 ;;\n", sh_quote(n.id + ":--" + a.long_name));
      // The fallback for free text: it returns with nothing offered, which keeps the positional
      // arms from answering in place of the option.
      std::string action = "return 0";
      if (a.hint == ValueHint::DirPath) action = "_varnalo_paths -d";
      if (a.hint == ValueHint::AnyPath) action = "_varnalo_paths -f";
      // A fixed set of values wins over a path hint.
      if (!a.possible_values.empty()) {
        action = fmt::format("_varnalo_words {}", sh_quote(core::join(a.possible_values, " ")));
      }
      values += fmt::format("            {}) {}; return 0 ;;\n",
                            sh_quote(n.id + ":--" + a.long_name), action);
    }
    for (const Sub& s : n.subs) {
      // `continue` skips the `npos` increment, and `npos` starts again at 0, so positions are
      // counted from the sub-command's own first value.
      descend += fmt::format("                {}) node={}; npos=0; continue ;;\n",
                             sh_quote(n.id + ":" + s.name), s.node);
    }
    options += fmt::format("        {}) _varnalo_words {} ;;\n", n.id,
                           sh_quote(core::join(option_words(*n.command), " ")));
    const std::vector<const Arg*> pos = detail::positionals(*n.command);
    // Positionals with an index of their own. A repeating last one is left to the wildcard arm:
    // for two positionals with the second repeating, `exact` is 1.
    const std::size_t exact = pos.empty() || !pos.back()->many ? pos.size() : pos.size() - 1;
    // A node with sub-commands gets an index 0 arm even when `exact` is 0, or their names would
    // not be offered.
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
      // The `*` stays outside the quotes to act as a pattern. It must follow the numbered arms,
      // because `case` takes the first match.
      positionals += fmt::format("        {}:*) {} ;;\n", sh_quote(n.id), action);
    }
  }

  // Doubled braces come out as single shell braces; single ones are filled from the named
  // arguments. Each arm ends in its own newline, so `esac` follows the placeholder directly. The
  // tree needs at least one node, the first being where the walk starts.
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

}  // namespace varnalo::cli::detail

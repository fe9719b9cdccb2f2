// The fish completion script: complete lines whose conditions ask where the words lead.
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

// Writes a fish script in two halves: functions that find where the typed words lead, and
// `complete` lines whose -n conditions call them. One pass over the nodes fills three strings side
// by side: the cases for options with a value, the cases that descend into a sub-command, and the
// complete lines. The first two are spliced into the switch blocks of __varnalo_place, so the ids
// set there must be the ones the conditions ask for.
std::string fish_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // In fish single quotes a backslash escapes a quote or another backslash, so both get one:
    // `it's` becomes `'it\'s'`.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string fish_script(const Tree& tree, const std::string& name) {
  std::string takes_value;
  std::string descend;
  std::string lines;
  for (const Node& n : tree.nodes()) {
    const Command& c = *n.command;
    // This condition looks at the node alone, so help and version stay on offer whatever options
    // or values came before.
    const std::string at = fish_quote("__varnalo_at " + n.id);
    for (const Arg& a : c.args) {
      if (a.form == Arg::Form::Positional) continue;
      std::vector<std::string> excluded = excluded_by(c, a);
      // The option's own name joins the list so that it is not offered again once given. For
      // `out`, in conflict with `stdout`, the condition ends in `--out --stdout`.
      excluded.insert(excluded.begin(), "--" + a.long_name);
      const std::string offer = fish_quote(fmt::format("__varnalo_offer {} {}", n.id, core::join(excluded, " ")));
      std::string line = fmt::format("complete -c {} -n {} -l {}", name, offer, a.long_name);
      if (a.form == Arg::Form::Option) {
        // The case is compared with the whole word: `--out` makes the walk skip the next word,
        // while `--out=DIR` matches no case and skips nothing, as its value is already there.
        takes_value += fmt::format("                case {}\n                    set skip 1\n",
                                   fish_quote(n.id + ":--" + a.long_name));
        // -r says that the option needs an argument, and the branches choose what to offer for it.
        // The script turns file completion off for the whole command, so a path option has to turn
        // it on again with -F. A path hint is tested before the possible values and wins over
        // them.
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
      // The options given are forgotten on descending, so a parent's option does not hide one of
      // the same name in the sub-command. `continue` goes on with the loop over the words, which
      // keeps the sub-command's name from being counted as a positional value.
      descend += fmt::format("                case {}\n                    set node {}\n"
                             "                    set npos 0\n                    set given\n"
                             "                    continue\n",
                             fish_quote(n.id + ":" + s.name), s.node);
      // Without `more` the count must be exactly 0, which matches the walk: it descends only
      // before the first positional value.
      lines += fmt::format("complete -c {} -n {} -f -a {} -d {}\n", name,
                           fish_quote(fmt::format("__varnalo_pos {} 0", n.id)), fish_quote(s.name),
                           fish_quote(s.about));
    }
    const std::vector<const Arg*> pos = detail::positionals(c);
    for (std::size_t i = 0; i < pos.size(); ++i) {
      const Arg& a = *pos[i];
      // An argument that takes many values also holds at later positions: with i = 1 the condition
      // ends in `1 more` and is true for counts of 1, 2 and up.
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
  // `complete -e` drops the lines of an earlier load, so sourcing the script again does not double
  // them. The spliced cases bring their own indent and line ends, which is why their placeholders
  // start at the left margin with `end` on the same line.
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

}  // namespace varnalo::cli::detail

// The parts of the completion scripts that several shells share: the tree of commands every
// script walks, the quoting bash and zsh share, the options an option excludes, and the
// tables the elvish and PowerShell completers walk. Each shell's script has a file of its own.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/grammar.h"

namespace varnalo::cli::detail {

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

// Every command of the grammar, the help sub-commands included, parents first.
class Tree {
 public:
  explicit Tree(const Command& root) { visit(root, root.name, root.name); }
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  void visit(const Command& c, const std::string& id, const std::string& path);
  // The tree below `help` adds no help of its own.
  void visit_help(const Command& c, const std::string& id, const std::string& path);

  std::deque<Command> helps_;
  std::vector<Node> nodes_;
};

std::string sh_quote(std::string_view s);  // bash, zsh

// The options that may no longer be given once `a` is: its conflicts both ways and the
// other members of its groups, as "--name".
std::vector<std::string> excluded_by(const Command& c, const Arg& a);

// What the elvish and PowerShell completers look up as they walk the words.
struct Tables {
  std::vector<std::pair<std::string, std::string>> takes_value;  // "node:--opt" -> hint
  std::vector<std::pair<std::string, std::string>> descend;      // "node:sub" -> child node
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
      options;  // node -> (word, help)
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
      words;  // "node:i" or "node:*" -> (word, help)
  std::vector<std::pair<std::string, std::string>> paths;  // "node:i" or "node:*" -> hint
};

Tables tables_of(const Tree& tree);

// A table as a script writes it: `open`, each entry on a line of its own as `entry(key, value)`
// gives it, and `close` on the last line.
template <typename Entries, typename Entry>
std::string table_literal(std::string_view open, const Entries& entries, std::string_view close, Entry entry) {
  std::string out(open);
  for (const auto& [key, value] : entries) {
    out += "\n        ";
    out += entry(key, value);
  }
  out += "\n    ";
  out += close;
  return out;
}

// The tables in one shell's words.
struct TableTexts {
  std::string takes_value;
  std::string descend;
  std::string options;
  std::string words;
  std::string paths;
};

// `pair(key, text)` writes an entry of the tables that map to a text, `candidates(key, list)`
// one of those that map to (word, help) pairs.
template <typename Pair, typename Candidates>
TableTexts table_texts(const Tree& tree, std::string_view open, std::string_view close, Pair pair,
                       Candidates candidates) {
  const Tables t = tables_of(tree);
  return {.takes_value = table_literal(open, t.takes_value, close, pair),
          .descend = table_literal(open, t.descend, close, pair),
          .options = table_literal(open, t.options, close, candidates),
          .words = table_literal(open, t.words, close, candidates),
          .paths = table_literal(open, t.paths, close, pair)};
}

std::string bash_script(const Tree& tree, const std::string& name);
std::string elvish_script(const Tree& tree, const std::string& name);
std::string fish_script(const Tree& tree, const std::string& name);
std::string powershell_script(const Tree& tree, const std::string& name);
std::string zsh_script(const Tree& tree, const std::string& name);

}  // namespace varnalo::cli::detail

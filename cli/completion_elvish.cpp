// The elvish completion script: the shared tables as maps, walked by an argument completer.
#include "cli/completion_detail.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace varnalo::cli::detail {
namespace {

// Turns the shared lookup tables into elvish map literals and sets them in a completer script that
// walks the typed words. Each entry becomes one `&key=value` line through the two lambdas handed
// to table_texts, and doubled_quote quotes the keys, words and help texts, so that none can end
// its literal early. The generated completer steps through the finished words, keeping a node id
// and a positional count, then joins them into the key that picks what to offer.
std::string doubled_quote(std::string_view s) {  // elvish
  std::string out = "'";
  for (char c : s) {
    // Inside an elvish single-quoted string a quote is written as two and a backslash has no
    // special meaning, so only the quote needs care: `it's` becomes `'it''s'`.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string elvish_script(const Tree& tree, const std::string& name) {
  const auto pair = [](const std::string& k, const std::string& v) {
    return fmt::format("&{}={}", doubled_quote(k), doubled_quote(v));
  };
  // Each candidate is a list of two, read by the script's `offer` as $c[0] and $c[1], so word and
  // help must keep this order. An empty help still needs its place: `offer` tests it to show the
  // word alone.
  const auto candidates = [](const std::string& k, const auto& items) {
    std::string entry = fmt::format("&{}=[", doubled_quote(k));
    for (const auto& [word, help] : items) entry += fmt::format("[{} {}] ", doubled_quote(word), doubled_quote(help));
    return entry + "]";
  };
  const TableTexts t = table_texts(tree, "[", "]", pair, candidates);
  // Single braces here are fmt arguments; doubled ones come out as elvish's own. The loop stops
  // before the last word, the one being completed: `varnalo config s` has $n = 3, so only index 1
  // is walked. A position without an entry of its own falls back to `node:*`, the key of an
  // argument that takes many values.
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
                     fmt::arg("takes_value", t.takes_value), fmt::arg("descend", t.descend),
                     fmt::arg("options", t.options), fmt::arg("words", t.words), fmt::arg("paths", t.paths));
}

}  // namespace varnalo::cli::detail

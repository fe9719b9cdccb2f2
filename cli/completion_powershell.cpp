// The PowerShell completion script: the shared tables as hashtables, walked by an argument
// completer.
#include "cli/completion_detail.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.h"

namespace varnalo::cli::detail {
namespace {

// Turns the shared lookup tables into PowerShell hashtables inside a native argument completer.
// table_texts runs one lambda over the tables that map to a text and the other over those that map
// to word and help lists, with ps_quote around the keys and texts. The script walks the words
// before the cursor, keeping a node and a positional count, joins them into a key and filters the
// list found there by what has been typed so far.
std::string ps_quote(std::string_view s) {
  // PowerShell also takes the typographic single quotes as quote marks.
  static constexpr std::string_view quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  // The header has no step because the step varies: a quote mark moves on by its whole length,
  // which is several bytes for the typographic ones, and anything else by a single byte.
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    for (std::string_view q : quotes) {
      if (s.substr(i, q.size()) == q) {
        // Two marks in a row stand for one inside a single-quoted string. The same mark is
        // repeated, so a typographic quote stays as it was in the text.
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

}  // namespace

std::string powershell_script(const Tree& tree, const std::string& name) {
  const auto pair = [](const std::string& k, const std::string& v) {
    return fmt::format("{} = {}", ps_quote(k), ps_quote(v));
  };
  const auto candidates = [](const std::string& k, const auto& items) {
    std::vector<std::string> objects;
    for (const auto& [word, help] : items) {
      // CompletionResult does not accept an empty tool tip, so a word without help serves as its
      // own. W and H are the property names that the end of the script reads.
      objects.push_back(fmt::format("[pscustomobject]@{{ W = {}; H = {} }}", ps_quote(word),
                                    ps_quote(help.empty() ? word : help)));
    }
    return fmt::format("{} = @({})", ps_quote(k), core::join(objects, ", "));
  };
  // A line break ends a hashtable entry, so the lines of table_literal need no separator between
  // them.
  const TableTexts t = table_texts(tree, "@{", "}", pair, candidates);
  // The braces of `${node}` keep the colon after it out of the variable's name. A word begun at
  // the cursor is taken off the count, so `varnalo config s` walks only `config`. If $skip is
  // still set after the loop, the last word walked was an option waiting for its value, and $prev
  // names it.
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
                     fmt::arg("takes_value", t.takes_value), fmt::arg("descend", t.descend),
                     fmt::arg("options", t.options), fmt::arg("words", t.words), fmt::arg("paths", t.paths));
}

}  // namespace varnalo::cli::detail

// The completion scripts as text, on every platform: each offers the whole grammar, and
// the PowerShell one, which no checker here runs, is well formed. The shells that run the
// others check them in completion_scripts_posix_test.cpp.
#include "cli/completion_scripts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/args.h"
#include "core/config.h"

namespace varnalo::cli {
namespace {

TEST(CompletionScriptText, EveryScriptOffersTheWholeGrammar) {
  const Command cli = build_cli();
  std::vector<std::string> words = {"config", "identify", "analyze", "split", "completions",
                                    "install", "uninstall", "bash", "elvish", "powershell"};
  for (std::string_view k : core::config_keys) words.emplace_back(k);
  for (const Command& c : cli.subcommands) {
    for (const Arg& a : c.args) {
      if (a.form != Arg::Form::Positional) words.push_back("--" + a.long_name);
    }
  }
  for (Shell shell : all_shells) {
    SCOPED_TRACE(std::string(shell_name(shell)));
    const std::string text = completion_script(cli, shell);
    for (std::string w : words) {
      if (shell == Shell::Fish && w.starts_with("--")) w = "-l " + w.substr(2);
      EXPECT_NE(text.find(w), std::string::npos) << w;
    }
  }
}

TEST(CompletionScriptText, PowerShellScriptIsWellFormed) {
  const std::string text = completion_script(build_cli(), Shell::Powershell);
  EXPECT_NE(text.find("Register-ArgumentCompleter -Native -CommandName 'varnalo' -ScriptBlock {"),
            std::string::npos);
  // Brackets balance outside single-quoted strings, where '' is a quote mark.
  std::vector<char> open;
  bool in_quote = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quote) {
      if (c == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
      } else if (c == '\'') {
        in_quote = false;
      }
      continue;
    }
    if (c == '\'') in_quote = true;
    if (c == '{' || c == '(' || c == '[') open.push_back(c);
    if (c == '}' || c == ')' || c == ']') {
      ASSERT_FALSE(open.empty()) << "unbalanced at " << i;
      const char want = c == '}' ? '{' : c == ')' ? '(' : '[';
      ASSERT_EQ(open.back(), want) << "mismatched at " << i;
      open.pop_back();
    }
  }
  EXPECT_FALSE(in_quote);
  EXPECT_TRUE(open.empty());
  EXPECT_NE(text.find("'Don''t normalize, whatever the normalize setting says'"), std::string::npos);
}

}  // namespace
}  // namespace varnalo::cli

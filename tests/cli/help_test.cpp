// Help pages compared with the golden files in tests/data/help. Set VARNALO_UPDATE_GOLDEN=1
// to rewrite them after a deliberate change, then read the diff.
#include "cli/args.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace varnalo::cli {
namespace {

// Gives word lists to parse_cli and checks the help text it stops with, since a help request comes
// back on the error side of the result. help_for turns both outcomes into a string: the text of
// the exit, or "(parsed)" when the words make a command and there is no page. The first test holds
// whole pages against golden files. The other two compare pages with each other and look for
// phrases that must or must not be in them.
std::string help_for(std::vector<std::string> words) {
  std::expected<Cli, ParseExit> r = parse_cli(words);
  if (r) return "(parsed)";
  return r.error().text;
}


TEST(Help, MatchesTheGoldenFiles) {
  struct Case {
    std::string file;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"top.txt", {"--help"}},
      {"config.txt", {"config", "--help"}},
      {"config_set.txt", {"config", "set", "--help"}},
      {"config_show.txt", {"config", "show", "-h"}},
      {"identify.txt", {"identify", "--help"}},
      {"analyze.txt", {"analyze", "--help"}},
      {"split.txt", {"split", "--help"}},
      {"completions_short.txt", {"completions", "-h"}},
      {"completions_long.txt", {"completions", "--help"}},
      {"completions_install.txt", {"completions", "install", "--help"}},
      {"help.txt", {"help", "--help"}},
  };
  // Only the presence of the variable counts, so VARNALO_UPDATE_GOLDEN=0 rewrites the files too.
  const bool update = std::getenv("VARNALO_UPDATE_GOLDEN") != nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path golden = std::filesystem::path(VARNALO_TEST_DATA_DIR) / "help" / c.file;
    const std::string text = help_for(c.words);
    if (update) test::write_file(golden, text);
    // In an updating run this reads back the text just written, so the diff of the golden files is
    // what shows a change.
    EXPECT_EQ(text, test::read_file(golden));
  }
}

TEST(Help, ShortAndLongDifferOnlyWhereAskedFor) {
  const std::string top_short = help_for({"-h"});
  EXPECT_EQ(top_short, help_for({"--help"}));
  EXPECT_EQ(top_short, help_for({"help"}));
  EXPECT_EQ(help_for({"split", "-h"}), help_for({"split", "--help"}));
  EXPECT_EQ(help_for({"help", "split"}), help_for({"split", "--help"}));
  // The completions command has a short and a long page; both spellings with the word help must
  // give the long one.
  EXPECT_EQ(help_for({"help", "completions"}), help_for({"completions", "--help"}));
  EXPECT_EQ(help_for({"completions", "help"}), help_for({"completions", "--help"}));

  const std::string notice = "\u2018Discogs\u2019 is a trademark of Zink Media, LLC.\n";
  EXPECT_TRUE(top_short.ends_with(notice));
  EXPECT_EQ(help_for({"split", "--help"}).find("Zink Media"), std::string::npos);
  EXPECT_EQ(help_for({"config", "--help"}).find("Zink Media"), std::string::npos);

  // Checked with ends_with, so adding anything after the elvish line, even a blank line, fails
  // here.
  const std::string last_line =
      "  elvish      echo 'eval (varnalo completions elvish | slurp)' >> ~/.config/elvish/rc.elv\n";
  EXPECT_TRUE(help_for({"completions", "--help"}).ends_with(last_line));
  EXPECT_EQ(help_for({"completions", "-h"}).find("Varnalo does not turn tab completion on"), std::string::npos);
  EXPECT_NE(help_for({"completions", "-h"}).find("--help shows more"), std::string::npos);
}

TEST(Help, TabCompletionIsTurnedOnOnlyByLoadingTheScript) {
  // Nothing turns it on by itself and `completions install` always refuses: no page says
  // otherwise, and the long one says how.
  const std::vector<std::vector<std::string>> pages = {
      {"--help"}, {"completions", "-h"}, {"completions", "--help"}, {"completions", "install", "--help"}};
  for (const auto& words : pages) {
    SCOPED_TRACE(words.back());
    const std::string text = help_for(words);
    // The search is case-sensitive: the capital T catches a promise, while "Varnalo does not turn
    // tab completion on" may stand.
    for (const char* promise : {"automatically", "on or off", "Turn tab completion on"}) {
      EXPECT_EQ(text.find(promise), std::string::npos) << promise << " in\n" << text;
    }
  }
  // The line feed inside the phrase pins where the page wraps.
  EXPECT_NE(help_for({"completions", "--help"})
                .find("To turn it on, load the script for\nyour shell from the shell's startup file"),
            std::string::npos);
}

}  // namespace
}  // namespace varnalo::cli

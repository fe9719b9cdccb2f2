// Removing the tab-completion block from a shell start-up file.
#include "cli/startup_file.h"

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/hostile_files.h"
#include "tests/support/temp_folder.h"

namespace varnalo::cli {
namespace {

// Pins how completion blocks are cut out of the text of a start-up file, and how such a file is
// read from and replaced on disk. Removal works on strings alone and gives back the new text, or
// nothing when the file can stay as it is. Reading gives nothing for a missing path, a folder,
// text that is not UTF-8 or a file over the size limit. Replacing refuses a path with no file and
// leaves nothing else beside the one it rewrote.
const std::string start = "# >>> varnalo tab completion >>>";
const std::string end = "# <<< varnalo tab completion <<<";

TEST(CompletionBlock, RemovalFollowsTheMarkers) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> want;  // nothing: the file stays as it is
  };
  // The nearest blank line above a block goes with it, so "A, blank, block, B" becomes "A, B",
  // while a second blank line further up stays. A block runs from the first start marker to the
  // next end marker, whatever lies between: with start, B, start, x, end the line B and the second
  // start are cut too, leaving A and C.
  const std::vector<Case> cases = {
      {"one block after a blank line", "A\n\n" + start + "\nx\ny\n" + end + "\nB\n", "A\nB\n"},
      {"only the nearer of two blank lines", "A\n\n\n" + start + "\nx\n" + end + "\nB\n", "A\n\nB\n"},
      {"a blank line of spaces and a tab", "A\n \t\n" + start + "\n" + end + "\n", "A\n"},
      {"a vertical tab is no blank", "A\n\v\n" + start + "\n" + end + "\n", "A\n\v\n"},
      {"start marker on the first line", start + "\nx\n" + end + "\nB\n", "B\n"},
      {"two blocks in one go", "A\n" + start + "\n" + end + "\nB\n\n" + start + "\n" + end + "\nC\n",
       "A\nB\nC\n"},
      {"a complete block, then an unclosed one", "A\n" + start + "\n" + end + "\nB\n" + start + "\nC\n",
       "A\nB\n" + start + "\nC\n"},
      {"an end marker before any start stays", end + "\nA\n" + start + "\n" + end + "\nB\n", end + "\nA\nB\n"},
      {"an unclosed start swallows up to the next end",
       "A\n" + start + "\nB\n" + start + "\nx\n" + end + "\nC\n", "A\nC\n"},
      {"only an unclosed block", "A\n" + start + "\nB\n", std::nullopt},
      {"CRLF line endings", "A\r\n\r\n" + start + "\r\nx\r\n" + end + "\r\nB\r\n", "A\r\nB\r\n"},
      {"trailing spaces after the markers", "A\n" + start + "  \t\nx\n" + end + " \n", "A\n"},
      {"an indented marker is no marker", "A\n " + start + "\nx\n" + end + "\n", std::nullopt},
      {"end marker without a final line feed", "A\n" + start + "\nx\n" + end, "A\n"},
      {"no final line feed on the last kept line", start + "\n" + end + "\nB", "B"},
      {"empty file", "", std::nullopt},
      {"no markers at all", "A\nB\n", std::nullopt},
      {"a marker inside a longer line", "A " + start + "\n" + end + "\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing and an empty text are different answers: the empty file has to give nothing, not "".
    EXPECT_EQ(remove_completion_blocks(c.text), c.want);
  }
}

TEST(StartupFile, ReadsOnlyRegularUtf8Files) {
  test::TempFolder dir;
  test::write_file(dir / "rc", "A\n");
  // The byte E9 opens a three-byte sequence in UTF-8, and the line feed after it can't continue
  // one, so the whole text is invalid.
  test::write_file(dir / "latin1", "caf\xe9\n");
  std::filesystem::create_directories(dir / "folder");
  EXPECT_EQ(read_startup_file(dir / "rc"), std::optional<std::string>("A\n"));
  EXPECT_EQ(read_startup_file(dir / "latin1"), std::nullopt);
  EXPECT_EQ(read_startup_file(dir / "folder"), std::nullopt);
  EXPECT_EQ(read_startup_file(dir / "missing"), std::nullopt);
}

TEST(StartupFile, HostileFilesReadAsNothingWithoutHanging) {
  using test::Hostile;
  for (const auto& [name, kind] : {std::pair{"folder", Hostile::Folder}, std::pair{"oversize", Hostile::Oversize}}) {
    SCOPED_TRACE(name);
    test::TempFolder dir;
    make_hostile(kind, dir / "rc", "A\n", kStartupFileMaxBytes);
    EXPECT_EQ(read_startup_file(dir / "rc"), std::nullopt);
  }
}

TEST(StartupFile, AReplaceNeedsTheFileAndReplacesItWhole) {
  test::TempFolder dir;
  const std::filesystem::path rc = dir / "sub" / "rc";
  test::write_file(rc, "old\n");
  EXPECT_FALSE(replace_startup_file(dir / "missing", "x").has_value());
  // The refused replace must not have created the file on its way to failing.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  ASSERT_TRUE(replace_startup_file(rc, "newer\n").has_value());
  EXPECT_EQ(test::read_file(rc), "newer\n");
  // The folder holds rc and nothing more; a temporary file left beside it would make the count 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1) << "no temporary left";
}

}  // namespace
}  // namespace varnalo::cli

// The whole-file reader's answers (the whole file up to its cap, else why not), new files
// made exclusively, files rewritten in place, and the file a replacing write replaces.
#include "core/base/file_io.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/support/symlinks.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

namespace fs = std::filesystem;

TEST(ReadWholeFile, TheWholeFileUpToItsCapOrWhyNot) {
  // Past the reader's 64 KiB buffer, so it takes more than one round.
  std::string bytes(70000, '\0');
  // The pattern repeats after 251 bytes, and 65536 is no multiple of 251 (25 are left over). The
  // second buffer therefore starts at another point of the pattern than the first, and a round
  // that is lost, doubled or swapped shows up in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 251);
  test::TempFolder dir;
  test::write_file(dir / "f", bytes);
  // The file ends just where the first buffer is full, so whatever the reader does next must add
  // nothing.
  test::write_file(dir / "buffer", bytes.substr(0, 65536));  // exactly one buffer
  test::write_file(dir / "empty", "");
  fs::create_directory(dir / "folder");
  const bool links = test::made_symlink("f", dir / "link");
  struct Case {
    const char* name;
    const char* file;
    std::uint64_t max_bytes;
    FollowLinks follow;
    // A default error_code tests as false, so {} in a case leads to the branch that compares
    // bytes.
    std::error_code want_error;  // empty: the whole file
    std::string want;
    bool link = false;
  };
  const auto error = [](std::errc e) { return std::make_error_code(e); };
  // The cap is inclusive: 70000 bytes arrive under a cap of 70000, while 69999 gives
  // file_too_large and no shortened file. By the same rule an empty file fits under a cap of 0.
  const Case cases[] = {
      {"at the cap", "f", bytes.size(), FollowLinks::Yes, {}, bytes},
      {"a byte over the cap", "f", bytes.size() - 1, FollowLinks::Yes, error(std::errc::file_too_large), ""},
      {"one buffer's worth", "buffer", 65536, FollowLinks::Yes, {}, bytes.substr(0, 65536)},
      {"an empty file under no cap", "empty", 0, FollowLinks::Yes, {}, ""},
      {"a missing file", "missing", 100, FollowLinks::Yes, error(std::errc::no_such_file_or_directory), ""},
      {"a folder", "folder", 100, FollowLinks::Yes, error(std::errc::is_a_directory), ""},
      {"a link, followed", "link", bytes.size(), FollowLinks::Yes, {}, bytes, true},
      {"a link, not followed", "link", bytes.size(), FollowLinks::No,
       error(std::errc::too_many_symbolic_link_levels), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.link && !links) continue;
    const auto got = read_whole_file(dir / c.file, c.max_bytes, c.follow);
    if (c.want_error) {
      ASSERT_FALSE(got.has_value());
      // Both sides are error codes, so the category must match as well as the number; want_error
      // is of the generic category.
      EXPECT_EQ(got.error(), c.want_error) << got.error().message();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // Compared inside EXPECT_TRUE, so a mismatch does not print 70000 bytes twice.
      EXPECT_TRUE(*got == c.want);
    }
  }
}

TEST(WriteNewPrivateFile, MakesANewFileOnlyWhereNothingStands) {
  test::TempFolder dir;
  const fs::path path = dir / "settings.toml";
  ASSERT_TRUE(write_new_private_file(path, "token = \"abc\"\n"));
  EXPECT_EQ(test::read_file(path), "token = \"abc\"\n");

  // The second call brings other bytes, so the read below can tell a refusal from a write that
  // went through.
  const auto again = write_new_private_file(path, "token = \"stranger\"\n");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(test::read_file(path), "token = \"abc\"\n") << "what stood there stays";

  fs::create_directory(dir / "folder");
  // A folder counts as something standing there: the answer is file_exists, not is_a_directory.
  const auto onto_folder = write_new_private_file(dir / "folder", "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), std::errc::file_exists);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));

  // Folders missing on the way are not made; the call fails instead.
  const auto nowhere = write_new_private_file(dir / "missing" / "settings.toml", "x");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), std::errc::no_such_file_or_directory);
}

TEST(WriteFileInPlace, MakesTheFileOrRewritesItWhole) {
  struct Case {
    const char* name;
    const char* before;  // null: nothing stands there
    std::string bytes;
  };
  // The longer file has 26 bytes and the new text 10. Written over without being emptied first,
  // the last 16 old bytes would still follow the new ones.
  const Case cases[] = {
      {"a new file", nullptr, "state = 1\n"},
      {"a longer file, emptied first", "state = 12345678\nmore = 2\n", "state = 1\n"},
      {"a shorter one", "x", "state = 1\n"},
      {"emptied", "state = 1\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so the one that expects no file does not find an earlier case's.
    test::TempFolder dir;
    if (c.before != nullptr) test::write_file(dir / "state.toml", c.before);
    ASSERT_TRUE(write_file_in_place(dir / "state.toml", c.bytes));
    EXPECT_EQ(test::read_file(dir / "state.toml"), c.bytes);
  }
}

// A linked file (a dotfile set-up) is replaced where its chain of links ends.
TEST(ReplacementTarget, IsTheFileTheChainOfLinksEndsAt) {
  test::TempFolder dir;
  fs::create_directory(dir / "dotfiles");
  test::write_file(dir / "dotfiles" / "config.toml", "x");
  // A name where nothing stands comes back as it was given, and so does a plain file, so a caller
  // can use the answer in both cases.
  EXPECT_EQ(replacement_target(dir / "plain.toml"), dir / "plain.toml") << "nothing there yet";
  EXPECT_EQ(replacement_target(dir / "dotfiles" / "config.toml"), dir / "dotfiles" / "config.toml");
  // The first link is also the probe for whether links can be made here. The checks above need
  // none and have run by then; the links below are asserted.
  if (!test::made_symlink(fs::path("dotfiles") / "config.toml", dir / "config.toml")) GTEST_SKIP() << "no symbolic links here";
  // The chain has two links: second.toml leads by its full path to config.toml, whose relative
  // target is then taken from the folder that link lies in.
  ASSERT_TRUE(test::made_symlink(dir / "config.toml", dir / "second.toml"));
  ASSERT_TRUE(test::made_symlink(fs::path("dotfiles") / "new.toml", dir / "dangling.toml"));
  // A link can be made before its target exists, which is what lets two links name each other.
  ASSERT_TRUE(test::made_symlink("loop-b", dir / "loop-a"));
  ASSERT_TRUE(test::made_symlink("loop-a", dir / "loop-b"));
  struct Case {
    const char* name;
    fs::path given;
    fs::path want;  // empty: a loop
  };
  const Case cases[] = {
      {"a relative link", dir / "config.toml", dir / "dotfiles" / "config.toml"},
      {"an absolute link to a link", dir / "second.toml", dir / "dotfiles" / "config.toml"},
      {"a link to a file not there yet", dir / "dangling.toml", dir / "dotfiles" / "new.toml"},
      {"a loop", dir / "loop-a", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = replacement_target(c.given);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), std::errc::too_many_symbolic_link_levels);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // Both sides are normalized, so spellings that differ just in dots or doubled separators count
    // as equal. This works on the text alone and resolves no link, so a wrong target still fails.
    EXPECT_EQ(got->lexically_normal(), c.want.lexically_normal());
  }
}

}  // namespace
}  // namespace varnalo::core

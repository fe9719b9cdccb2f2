// Replacing a file through a temporary one: the content replaced whole under each form
// of temporary name, what becomes of a file already standing at a fixed one, a link kept
// a link; and moving a file or giving it a second name, never over what stands.
#include "core/base/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/symlinks.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The names a folder holds, as one line.
std::string names_in(const fs::path& folder) {
  // Failures come back as text, so a comparison with the expected names fails and shows the
  // reason. Names are joined in the order list() gives them, and the tests below expect that to be
  // alphabetical, as in "folder, from, taken".
  auto opened = Folder::open(folder);
  if (!opened) return "cannot open: " + opened.error().message();
  auto names = opened->list();
  if (!names) return "cannot list: " + names.error().message();
  std::string out;
  for (const std::string& name : *names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

TEST(ReplaceFile, TheContentIsReplacedWholeAndNoTemporaryStays) {
  struct Case {
    const char* name;
    TempName temp;
    Durability sync;
    bool there;  // a file stands at the target before
  };
  const Case cases[] = {
      {"a random name", TempName::random(".target-", ".tmp"), Durability::File, true},
      {"a new extension", TempName::new_extension("tmp"), Durability::FileAndFolder, true},
      {"an added suffix", TempName::added_suffix(".part"), Durability::None, true},
      {"nothing there before", TempName::random(".target-", ".tmp"), Durability::File, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    // The old content is longer than "new", so writing over it in place without cutting it short
    // would leave a tail that the read below would show.
    if (c.there) write_file(dir / "target.json", "a longer old content");
    ReplaceOptions options;
    options.temp = c.temp;
    options.sync = c.sync;
    const auto replaced = replace_file(dir / "target.json", "new", options);
    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_EQ(read_file(dir / "target.json"), "new");
    // The whole listing is compared because a random temporary name can't be looked up: a leftover
    // of any name would add a second entry.
    EXPECT_EQ(names_in(dir.path()), "target.json");
  }
  // Where the temporary can't be made, the target keeps its content.
  test::TempFolder dir;
  write_file(dir / "target.json", "old");
  // The suffix form puts the temporary at "target.json" plus ".part", exactly where this folder
  // stands. With exclusive_temporary set, making the temporary fails on whatever holds the name,
  // before the target is touched.
  fs::create_directory(dir / "target.json.part");
  ReplaceOptions options;
  options.temp = TempName::added_suffix(".part");
  options.exclusive_temporary = true;
  const auto refused = replace_file(dir / "target.json", "new", options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "target.json"), "old");
}

// Without the exclusive option a leftover at the fixed name doesn't stop the replacement, and none
// of its bytes may reach the target. With it, the leftover is an error, and both files keep their
// content.
TEST(ReplaceFile, AFileAtAFixedTemporaryNameIsReusedOrLeftAlone) {
  struct Case {
    const char* name;
    TempName temp;
    const char* temp_name;
    bool exclusive;
    bool want_replaced;
  };
  const Case cases[] = {
      {"new extension removes a leftover", TempName::new_extension("toml.tmp"), "target.toml.tmp", false, true},
      {"new extension, exclusive", TempName::new_extension("toml.tmp"), "target.toml.tmp", true, false},
      {"added suffix empties the file", TempName::added_suffix(".tmp"), "target.json.tmp", false, true},
      {"added suffix, exclusive", TempName::added_suffix(".tmp"), "target.json.tmp", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    // The target's name depends on the form so that the temporary lands on temp_name: a new
    // extension swaps "toml" for "toml.tmp" and gives target.toml.tmp, while an added suffix turns
    // target.json into target.json.tmp.
    const fs::path target = dir / (c.temp.form == TempName::Form::NewExtension ? "target.toml" : "target.json");
    const fs::path temp = dir / c.temp_name;
    write_file(target, "old");
    // This is longer than "new" on purpose: a leftover reused without being emptied would leave
    // the target reading "newonger file in the making".
    write_file(temp, "a longer file in the making");
    ReplaceOptions options;
    options.temp = c.temp;
    options.sync = Durability::None;
    options.exclusive_temporary = c.exclusive;
    const auto replaced = replace_file(target, "new", options);
    ASSERT_EQ(replaced.has_value(), c.want_replaced);
    if (c.want_replaced) {
      EXPECT_EQ(read_file(target), "new");
      EXPECT_FALSE(fs::exists(temp));
    } else {
      EXPECT_EQ(replaced.error(), std::errc::file_exists);
      EXPECT_EQ(read_file(target), "old");
      EXPECT_EQ(read_file(temp), "a longer file in the making");
    }
  }
}

TEST(ReplaceFile, ALinkedFileStaysALinkWhereAsked) {
  test::TempFolder dir;
  write_file(dir / "dotfiles" / "config.toml", "old");
  // The link's text is relative and is resolved from the folder the link stands in, so it leads to
  // the file written above. Some systems refuse to make symbolic links, and then there is nothing
  // to test.
  if (!test::made_symlink(fs::path("dotfiles") / "config.toml", dir / "config.toml")) GTEST_SKIP() << "no symbolic links here";
  ReplaceOptions options;
  // The file the link names is replaced here. Renaming onto the link's own name would leave a
  // plain file there and "old" in dotfiles.
  options.follow = FollowLinks::Yes;
  ASSERT_TRUE(replace_file(dir / "config.toml", "new", options));
  EXPECT_TRUE(fs::is_symlink(dir / "config.toml"));
  EXPECT_EQ(read_file(dir / "dotfiles" / "config.toml"), "new");
  EXPECT_EQ(names_in(dir / "dotfiles"), "config.toml") << "the temporary was made beside the file";

  // The link from the first half still stands and is now replaced itself. The linked file must
  // keep "new", which shows that "newer" was not written through the link.
  options.follow = FollowLinks::No;
  ASSERT_TRUE(replace_file(dir / "config.toml", "newer", options));
  EXPECT_FALSE(fs::is_symlink(dir / "config.toml")) << "the name itself is replaced";
  EXPECT_EQ(read_file(dir / "config.toml"), "newer");
  EXPECT_EQ(read_file(dir / "dotfiles" / "config.toml"), "new");
}

// A move never replaces what stands at its new name, whatever that is.
TEST(MoveNoReplace, NeverReplacesWhatStands) {
  struct Case {
    const char* name;
    const char* to;
    std::error_code want;  // empty: moved
  };
  const Case cases[] = {
      {"a name that is free", "to", {}},
      {"a name a file holds", "taken", std::make_error_code(std::errc::file_exists)},
      {"a name a folder holds", "folder", std::make_error_code(std::errc::file_exists)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    write_file(dir / "from", "new");
    // Both occupied names are made for every case, so the listings also show that a move leaves
    // its neighbours alone.
    write_file(dir / "taken", "theirs");
    fs::create_directory(dir / "folder");
    const auto moving = find_no_follow(dir / "from");
    // The outer check says the look worked, the inner one that it found a file. Without the inner
    // one, finding nothing both before and after the move would compare as equal.
    ASSERT_TRUE(moving && *moving);
    const auto moved = move_noreplace(dir / "from", dir / c.to);
    if (c.want) {
      ASSERT_FALSE(moved);
      // Both sides are error_code, so value and category must match: the error has to be in the
      // generic category. The comparisons with std::errc elsewhere accept any equivalent code.
      EXPECT_EQ(moved.error(), c.want) << moved.error().message();
      EXPECT_EQ(read_file(dir / "from"), "new");
      EXPECT_EQ(names_in(dir.path()), "folder, from, taken");
      EXPECT_EQ(read_file(dir / "taken"), "theirs");
      continue;
    }
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(find_no_follow(dir / c.to), moving) << "the file itself was moved";
    EXPECT_EQ(names_in(dir.path()), "folder, taken, to");
  }
  test::TempFolder dir;
  write_file(dir / "from", "new");
  // The two paths have different parent folders, which is answered with cross_device_link although
  // both lie under one temporary folder. "folder" is not made in this fresh directory, so the
  // answer doesn't need it to exist.
  const auto across = move_noreplace(dir / "from", dir / "folder" / "to");
  ASSERT_FALSE(across);
  EXPECT_EQ(across.error(), std::errc::cross_device_link);
}

// Where the file system keeps hard links, the second name shows the same file; a name
// that is taken stays as it is.
TEST(LinkSecondName, IsTheSameFileUnderBothNames) {
  struct Case {
    const char* name;
    bool to_taken;
    std::string want_error;  // empty: linked
    const char* want_at_to;
  };
  const Case cases[] = {
      {"a file system that keeps links", false, "", "old"},
      {"a name that is taken", true, "File exists", "theirs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    write_file(dir / "from", "old");
    if (c.to_taken) write_file(dir / "to", "theirs");
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder) << folder.error().message();
    // Both names are taken within the one opened folder, so no path is passed.
    const auto linked = link_second_name(*folder, "from", "to");
    if (c.want_error.empty()) {
      ASSERT_TRUE(linked) << linked.error().message();
      // Comparing what the two looks found, not the content, tells a link from a copy that also
      // reads "old".
      EXPECT_EQ(find_no_follow(dir / "to"), find_no_follow(dir / "from"));
    } else {
      ASSERT_FALSE(linked);
      EXPECT_EQ(linked.error().message(), c.want_error);
      // link_made is for errors that come after the link was made. A taken name stops the call
      // before that, and a true answer here would let a caller treat the other file at "to" as its
      // own second name.
      EXPECT_FALSE(link_made(linked.error()));
    }
    // These reads run for both outcomes: "to" shows "old" through the link or keeps "theirs", and
    // "from" is unchanged either way.
    EXPECT_EQ(read_file(dir / "to"), c.want_at_to);
    EXPECT_EQ(read_file(dir / "from"), "old");
  }
}

}  // namespace
}  // namespace varnalo::core

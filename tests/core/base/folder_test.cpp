// The steps on names in an open folder, through the system's own calls: each does what it
// says or fails with the system's answer, and a step that would make a name where
// something stands leaves that alone.
#include "core/base/folder.h"

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

namespace fs = std::filesystem;

// What a folder holds, as one line: each name (a folder's with a slash) and a file's bytes.
std::string held(const Folder& folder) {
  // Names are taken in the order list() gives them. The expected lines in the cases are written in
  // name order, so they match only while list() answers sorted.
  auto names = folder.list();
  // A failed listing becomes the returned text, so the comparison in the test fails and shows the
  // reason.
  if (!names) return "cannot list: " + names.error().message();
  std::string out;
  for (const std::string& name : *names) {
    if (!out.empty()) out += ", ";
    const fs::path path = folder / name;
    // A folder is shown by its name alone: what happens inside sub does not appear in the line.
    out += fs::is_directory(path) ? name + "/" : name + "=" + test::read_file(path);
  }
  return out;
}

// Drops the descriptor and keeps success or the error, so that the calls that make a file fit the
// same Step type as the others. The owner is taken by value, so the new file is closed again
// before the folder's contents are compared.
std::expected<void, std::error_code> as_void(std::expected<OwnedFd, std::error_code> made) {
  if (!made) return std::unexpected(made.error());
  return {};
}

// Each case starts from a fresh folder with the same contents, takes one step, and then compares
// both the answer and all the names. This catches a step that reports failure but changed
// something, and one that reports success but did nothing.
TEST(Folder, EachStepDoesWhatItSaysOrLeavesWhatStands) {
  using Step = std::function<std::expected<void, std::error_code>(const Folder&)>;
  struct Case {
    const char* name;
    Step step;
    std::error_code want;  // empty: done
    std::string after;     // what the folder then holds; it held "a=A, b=B, sub/"
  };
  // An empty error code tests as false, which is how the loop below tells the steps that should
  // succeed.
  const std::error_code done;
  const auto error = [](std::errc e) { return std::make_error_code(e); };
  // The bytes tell similar steps apart. Renaming a over b leaves "b=A", a refused move leaves
  // "a=A, b=B", and a second name leaves a in place beside "c=A". Each refusal expects the line
  // the folder began with.
  const Case cases[] = {
      {"a new folder", [](const Folder& f) { return f.make_folder("new"); }, done, "a=A, b=B, new/, sub/"},
      {"a folder where a file stands", [](const Folder& f) { return f.make_folder("a"); },
       error(std::errc::file_exists), "a=A, b=B, sub/"},
      {"a new file", [](const Folder& f) { return as_void(f.create_file("new", 0644)); }, done,
       "a=A, b=B, new=, sub/"},
      {"a file where a file stands", [](const Folder& f) { return as_void(f.create_file("a", 0644)); },
       error(std::errc::file_exists), "a=A, b=B, sub/"},
      {"a file where a folder stands", [](const Folder& f) { return as_void(f.create_file("sub", 0644)); },
       error(std::errc::file_exists), "a=A, b=B, sub/"},
      {"a file emptied", [](const Folder& f) { return as_void(f.create_or_empty("a", 0644)); }, done,
       "a=, b=B, sub/"},
      {"a move to a free name", [](const Folder& f) { return f.rename_noreplace("a", "c"); }, done,
       "b=B, c=A, sub/"},
      {"a move onto a file", [](const Folder& f) { return f.rename_noreplace("a", "b"); },
       error(std::errc::file_exists), "a=A, b=B, sub/"},
      {"a move onto a folder", [](const Folder& f) { return f.rename_noreplace("a", "sub"); },
       error(std::errc::file_exists), "a=A, b=B, sub/"},
      {"a rename over a file", [](const Folder& f) { return f.rename("a", "b"); }, done, "b=A, sub/"},
      {"a move of nothing", [](const Folder& f) { return f.rename("missing", "c"); },
       error(std::errc::no_such_file_or_directory), "a=A, b=B, sub/"},
      {"a second name", [](const Folder& f) { return f.link("a", "c"); }, done, "a=A, b=B, c=A, sub/"},
      {"a second name onto a file", [](const Folder& f) { return f.link("a", "b"); },
       error(std::errc::file_exists), "a=A, b=B, sub/"},
      {"a file removed", [](const Folder& f) { return f.remove("a"); }, done, "b=B, sub/"},
      {"a folder is no file to remove", [](const Folder& f) { return f.remove("sub"); },
       error(std::errc::is_a_directory), "a=A, b=B, sub/"},
      {"nothing to remove", [](const Folder& f) { return f.remove("missing"); },
       error(std::errc::no_such_file_or_directory), "a=A, b=B, sub/"},
      {"a folder that holds something", [](const Folder& f) { return f.remove_folder("sub"); },
       error(std::errc::directory_not_empty), "a=A, b=B, sub/"},
      {"an empty folder removed",
       [](const Folder& f) -> std::expected<void, std::error_code> {
         // The one case that takes two calls. The folder ends as it began, so the returned result
         // has to carry the outcome: if the folder cannot be made, that error is returned and the
         // case fails.
         if (auto made = f.make_folder("empty"); !made) return made;
         return f.remove_folder("empty");
       },
       done, "a=A, b=B, sub/"},
      {"a file is no folder to remove", [](const Folder& f) { return f.remove_folder("a"); },
       error(std::errc::not_a_directory), "a=A, b=B, sub/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    test::write_file(dir / "a", "A");
    test::write_file(dir / "b", "B");
    // Nothing else here makes sub, so write_file is relied on to make the folder above the file.
    // The file inside is what makes remove_folder("sub") fail with directory_not_empty.
    test::write_file(dir / "sub" / "inner", "I");
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder) << folder.error().message();
    const auto got = c.step(*folder);
    if (c.want) {
      ASSERT_FALSE(got);
      // Compared as error codes, category included, so a step has to answer in the generic
      // category that make_error_code gives.
      EXPECT_EQ(got.error(), c.want) << got.error().message();
    } else {
      EXPECT_TRUE(got) << got.error().message();
    }
    // Checked after success and failure alike, since a refused step must leave the names and bytes
    // as they were.
    EXPECT_EQ(held(*folder), c.after);
  }
}

// What a look at a name finds, and that a second name, a pin and the open file are of one
// file; a file is no folder to open, nor a folder a file.
TEST(Folder, LooksAndOpensNameTheSameFile) {
  test::TempFolder dir;
  test::write_file(dir / "album" / "01.flac", "side a");
  auto folder = Folder::open(dir / "album");
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(folder->path(), dir / "album");
  // Called by its full name because folder is the result that holds the Folder; it means the same
  // as *folder / "01.flac".
  EXPECT_EQ(folder->operator/("01.flac"), dir / "album" / "01.flac");

  const auto entry = folder->look("01.flac", Follow::No);
  // The first test asks whether the look worked, the second whether it found something; the entry
  // may be read only when both hold.
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->kind, Entry::Kind::RegularFile);
  EXPECT_EQ((*entry)->size, 6u);
  const auto nothing = folder->look("02.flac", Follow::No);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(folder->stands("01.flac"), true);
  EXPECT_EQ(folder->stands("02.flac"), false);

  auto opened = folder->open_file("01.flac", FollowLinks::No);
  ASSERT_TRUE(opened) << opened.error().message();
  // The id of the opened file is held against the one the look gave for its name. Ids are compared
  // rather than bytes, since two separate files can hold the same bytes.
  EXPECT_EQ(id_of_fd(opened->get()), (*entry)->id);
  auto pinned = folder->pin("01.flac");
  ASSERT_TRUE(pinned) << pinned.error().message();
  EXPECT_EQ(id_of_fd(pinned->get()), (*entry)->id);
  ASSERT_TRUE(folder->link("01.flac", "second.flac"));
  // The second name must lead to the id that was taken before the link was made.
  EXPECT_EQ(folder->names("second.flac", (*entry)->id), true);
  // The name does stand, but an empty id is not its file's, so the answer must be no.
  EXPECT_EQ(folder->names("01.flac", FileId{}), false);

  auto parent = Folder::open(dir.path());
  ASSERT_TRUE(parent) << parent.error().message();
  // Opened by name through its parent, the folder must have the same id and the same full path as
  // when it was opened by path.
  auto again = parent->open_folder("album");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->id(), folder->id());
  EXPECT_EQ(again->path(), dir / "album");
  // The wrong kind is refused both ways, with an error for each: not_a_directory for a file opened
  // as a folder, is_a_directory for a folder opened as a file.
  const auto as_folder = folder->open_folder("01.flac");
  ASSERT_FALSE(as_folder);
  EXPECT_EQ(as_folder.error(), std::errc::not_a_directory) << as_folder.error().message();
  const auto as_file = parent->open_file("album", FollowLinks::Yes);
  ASSERT_FALSE(as_file);
  EXPECT_EQ(as_file.error(), std::errc::is_a_directory) << as_file.error().message();
  // Opening by a full path refuses a file in the same way as opening by name in a parent.
  const auto no_folder = Folder::open(dir / "album" / "01.flac");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), std::errc::not_a_directory) << no_folder.error().message();
}

// A name given by its path: the step is made in its folder, never across folders.
TEST(Folder, StepsOnANameByItsPath) {
  test::TempFolder dir;
  test::write_file(dir / "a", "A");
  test::write_file(dir / "sub" / "b", "B");
  ASSERT_TRUE(rename_in_folder(dir / "a", dir / "c"));
  EXPECT_EQ(test::read_file(dir / "c"), "A");
  // Both folders lie in the same temporary folder, yet the move is refused: cross_device_link here
  // tells that the two paths have different parents. The file stays at c, where the removal below
  // needs it.
  const auto across = rename_in_folder(dir / "c", dir / "sub" / "c");
  ASSERT_FALSE(across);
  EXPECT_EQ(across.error(), std::errc::cross_device_link);
  ASSERT_TRUE(remove_file(dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "c"));
  // b is still inside, so the folder stays. Once b is removed, the same call succeeds, so the
  // order of these steps matters.
  EXPECT_EQ(remove_empty_folder(dir / "sub").error(), std::errc::directory_not_empty);
  ASSERT_TRUE(remove_file(dir / "sub" / "b"));
  ASSERT_TRUE(remove_empty_folder(dir / "sub"));
  EXPECT_FALSE(fs::exists(dir / "sub"));
}

}  // namespace
}  // namespace varnalo::core

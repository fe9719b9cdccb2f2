// The read and write loops through the system's own calls: a read gives every byte there
// is, short only where the file ends, and only the calls at the file's position move it;
// a descriptor is closed once, by its last owner; and what stands at a name, or nothing.
#include "core/base/fd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/base/file_io.h"
#include "core/base/folder.h"
#include "core/base/open_files.h"
#include "tests/support/symlinks.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

// Each case opens the file afresh, so the position starts at 0. Four bytes are skipped, and then
// the same count is read twice, first at offset 4 and then at the position. The read at the offset
// has to come first: had it moved the position, the second read would start too late and bring
// other bytes.
TEST(ReadUpTo, EveryByteThereArrivesAndOnlyTheReadAtThePositionMovesIt) {
  struct Case {
    const char* name;
    std::size_t asked;  // from offset 4, at the offset and at the position
  };
  const std::string bytes = "the quick brown fox jumps over the lazy dog";
  // The text is 43 bytes, so 39 are left after offset 4. Asking for 20 gives 20, for 100 gives 39,
  // for 39 gives 39, and for 0 gives 0.
  const Case cases[] = {
      {"less than there is", 20},
      {"the file ends part-way", 100},
      {"the file ends right there", bytes.size() - 4},
      {"nothing asked for", 0},
  };
  test::TempFolder dir;
  test::write_file(dir / "f", bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = open_regular_file(dir / "f", FollowLinks::Yes);
    ASSERT_TRUE(fd) << fd.error().message();
    std::string skipped(4, '\0');
    ASSERT_EQ(read_up_to(fd->get(), skipped.data(), skipped.size()), std::size_t{4});
    std::string at_offset(c.asked, '\0');
    std::string at_position(c.asked, '\0');
    const auto read_at = read_up_to_at(fd->get(), at_offset.data(), at_offset.size(), 4);
    const auto read = read_up_to(fd->get(), at_position.data(), at_position.size());
    ASSERT_TRUE(read_at) << read_at.error().message();
    ASSERT_TRUE(read) << read.error().message();
    // substr stops at the end of the string, so want falls short just where the file does.
    const std::string want = bytes.substr(4, c.asked);
    EXPECT_EQ(*read_at, want.size());
    EXPECT_EQ(at_offset.substr(0, *read_at), want);
    EXPECT_EQ(*read, want.size());
    EXPECT_EQ(at_position.substr(0, *read), want) << "the read at the offset left the position alone";
    // Room for the whole file, so this read takes whatever is left: 19 bytes after the case that
    // asks for 20, none after the two that reach the end. Finding nothing left is a success of 0
    // bytes, not an error.
    std::string rest(bytes.size(), '\0');
    const auto after = read_up_to(fd->get(), rest.data(), rest.size());
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(rest.substr(0, *after), bytes.substr(4 + want.size())) << "the read at the position moved it";
  }
}

// Two writes at offsets stand between two writes at the position. Had either moved it, the "!"
// would not land at byte 10, right after the digits.
TEST(WriteAll, AtAnOffsetTheFilesPositionStays) {
  test::TempFolder dir;
  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder) << folder.error().message();
  auto fd = folder->create_file("f", 0600);
  ASSERT_TRUE(fd) << fd.error().message();
  ASSERT_TRUE(write_all(fd->get(), std::string_view("0123456789")));
  const std::string patch = "abcdefg";
  // Seven bytes from offset 2 cover bytes 2 to 8, which turns the digits into "01abcdefg9".
  ASSERT_TRUE(write_all_at(fd->get(), patch.data(), patch.size(), 2));
  // Past the end: the gap reads as zeros.
  const std::string tail = "end";
  // The file is 10 bytes long, so a write at 13 skips bytes 10 to 12 and makes it 16 long.
  ASSERT_TRUE(write_all_at(fd->get(), tail.data(), tail.size(), 13));
  ASSERT_TRUE(write_all(fd->get(), std::string_view("!"))) << "the file's position stays";
  ASSERT_TRUE(fd->close());
  // The "!" has filled the first byte of the gap and two zeros remain. The length is given because
  // a plain C string would end at the first zero.
  EXPECT_EQ(test::read_file(dir / "f"), std::string("01abcdefg9!\0\0end", 16));
}

// The number of open files is the witness: one more than before while the descriptor is held,
// whichever object owns it. It is counted after the file is written, and nothing else may open or
// close a file meanwhile.
TEST(OwnedFd, AMoveHandsTheDescriptorOverAndItIsClosedOnce) {
  test::TempFolder dir;
  test::write_file(dir / "f", "bytes");
  const std::optional<size_t> before = open_file_count();
  ASSERT_TRUE(before);
  auto opened = open_regular_file(dir / "f", FollowLinks::Yes);
  ASSERT_TRUE(opened) << opened.error().message();
  // Two moves leave two emptied owners, the one inside opened and first. If either kept the
  // number, its destructor could close it again after another file had been given it.
  OwnedFd first = std::move(*opened);
  OwnedFd second = std::move(first);
  EXPECT_FALSE(first.valid());
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(open_file_count(), std::optional<size_t>(*before + 1)) << "a move opens nothing";
  first.reset();
  EXPECT_EQ(open_file_count(), std::optional<size_t>(*before + 1)) << "the moved-from owner closes nothing";
  ASSERT_TRUE(second.close());
  EXPECT_FALSE(second.valid());
  EXPECT_EQ(open_file_count(), before);
  EXPECT_TRUE(second.close()) << "closing again closes nothing";
}

// What stands at a name, links followed or not, and nothing where nothing does (a name
// that is not there, or below a file). A look and the descriptor of an open file name one
// file alike.
TEST(LookUp, WhatStandsAtANameOrNothing) {
  test::TempFolder dir;
  std::filesystem::create_directory(dir / "album");
  const std::filesystem::path file = dir / "album" / "01.flac";
  test::write_file(file, "side a");
  // The target is relative, so it is resolved from the folder that holds the link.
  const bool links = test::made_symlink("album", dir / "link");
  struct Case {
    const char* name;
    std::filesystem::path path;
    Follow follow;
    std::optional<Entry::Kind> kind;  // absent: nothing stands there
    bool through_link = false;
  };
  // Follow::No concerns the last name in a path. So link/01.flac still passes through the link and
  // finds the file, while link by itself is seen as a link.
  const Case cases[] = {
      {"a file", file, Follow::No, Entry::Kind::RegularFile},
      {"a file, links followed", file, Follow::Yes, Entry::Kind::RegularFile},
      {"a folder", dir / "album", Follow::No, Entry::Kind::Folder},
      {"a link, not followed", dir / "link", Follow::No, Entry::Kind::Link, true},
      {"a link, followed", dir / "link", Follow::Yes, Entry::Kind::Folder, true},
      {"a file through a link", dir / "link" / "01.flac", Follow::No, Entry::Kind::RegularFile, true},
      {"a name that is not there", dir / "album" / "02.flac", Follow::No, std::nullopt},
      {"below a file", file / "x", Follow::No, std::nullopt},
      {"below a name that is not there", dir / "missing" / "x", Follow::Yes, std::nullopt},
  };
  auto held = open_regular_file(file, FollowLinks::Yes);
  ASSERT_TRUE(held) << held.error().message();
  // The entry of the open descriptor is the yardstick: a look that ends at this file must give the
  // same id and time, whichever path led there.
  const auto held_entry = entry_of_fd(held->get());
  ASSERT_TRUE(held_entry) << held_entry.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.through_link && !links) continue;
    const auto found = look_up(c.path, c.follow);
    // Two layers: the outer result says whether the look worked, the inner optional whether
    // anything stands there. A missing name is thus a success that holds nothing.
    ASSERT_TRUE(found) << found.error().reason.message();
    ASSERT_EQ(found->has_value(), c.kind.has_value());
    if (!c.kind) continue;
    EXPECT_EQ((*found)->kind, *c.kind);
    if (*c.kind == Entry::Kind::RegularFile) {
      EXPECT_EQ((*found)->id, held_entry->id);
      EXPECT_EQ((*found)->size, 6u);
      EXPECT_EQ((*found)->modified_seconds, held_entry->modified_seconds);
      EXPECT_EQ(names_file(c.path, held_entry->id), true);
    }
  }
  // The folder does stand there, but under another id, so a name that exists is not enough.
  EXPECT_EQ(names_file(dir / "album", held_entry->id), false) << "another file stands there";
  const auto missing = find_no_follow(dir / "album" / "02.flac");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(*missing);
}

}  // namespace
}  // namespace varnalo::core

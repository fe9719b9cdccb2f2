// The write and read loops through the system-call seam: every byte arrives however the
// system splits or interrupts the writes, and a write that takes nothing or fails is an
// error instead of a spin; every byte there is arrives however the reads are split or
// interrupted, and a failing read is an error. A failed close, and failed looks.
#include "core/base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "tests/support/sys_faults_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

// Counts the calls of the choppy fakes. It is global because they go into the seam as plain
// functions, which can't carry state of their own; a test sets it to 0 before use.
int g_calls = 0;

// Every other call is interrupted; the others take at most three bytes.
ssize_t choppy_write(int fd, const void* buf, size_t count) {
  // The count starts at 0, so the very first call is interrupted and a loop that gives up on EINTR
  // fails before it has written a byte.
  if (g_calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  // The real call does the writing, so the test can compare the file itself. The 43-byte sentence
  // needs 15 such writes, each after an interruption.
  return ::write(fd, buf, count < 3 ? count : 3);
}

// Like choppy_write, but the loop must also move the offset on by what was taken, or the pieces
// would land on top of each other.
ssize_t choppy_pwrite(int fd, const void* buf, size_t count, off_t offset) {
  if (g_calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::pwrite(fd, buf, count < 3 ? count : 3, offset);
}

// Neither progress nor an errno: a loop that just tried again with the rest would never end.
ssize_t takes_nothing(int, const void*, size_t) { return 0; }

TEST(WriteAll, EveryByteArrivesOrTheFailureIsReturned) {
  struct Case {
    const char* name;
    ssize_t (*write)(int, const void*, size_t);
    std::error_code want;  // empty: all bytes written
  };
  const Case cases[] = {
      {"interrupted and short writes", choppy_write, {}},
      {"a write that takes nothing", takes_nothing, std::make_error_code(std::errc::io_error)},
      {"full disk", test::write_until_disk_full, std::error_code(ENOSPC, std::generic_category())},
  };
  const std::string bytes = "the quick brown fox jumps over the lazy dog";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    // O_EXCL makes the open fail if the file is already there, which the new folder for each case
    // rules out.
    OwnedFd fd(::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    // Declared outside the block below so that the result can be checked after the real calls are
    // back.
    std::expected<void, std::error_code> done;
    {
      // The fakes are in place for the one call under test; opening the file and reading it back
      // go through the real system.
      ScopedSysCalls restore;
      g_calls = 0;
      sys_calls().write = c.write;
      done = write_all(fd.get(), bytes);
    }
    // A default error_code is zero and tests false, which marks the cases that must succeed.
    if (!c.want) {
      ASSERT_TRUE(done.has_value()) << done.error().message();
      EXPECT_EQ(test::read_file(dir / "f"), bytes);
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), c.want);
    }
  }
}

TEST(WriteAll, AtAnOffsetThroughInterruptedShortWrites) {
  test::TempFolder dir;
  OwnedFd fd(::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(write_all(fd.get(), std::string_view("0123456789")).has_value());
  {
    ScopedSysCalls restore;
    g_calls = 0;
    sys_calls().pwrite = choppy_pwrite;
    const std::string patch = "abcdefg";
    // Seven bytes from offset 2 go out as 3 at 2, 3 at 5 and 1 at 8, replacing "2345678" and
    // leaving the 9.
    ASSERT_TRUE(write_all_at(fd.get(), patch.data(), patch.size(), 2).has_value());
  }
  // The first write left the position at 10, so the mark lands after the 9. Had the write at an
  // offset moved the position, it would land elsewhere.
  ASSERT_TRUE(write_all(fd.get(), std::string_view("!")).has_value()) << "the file's position stays";
  ASSERT_TRUE(fd.close().has_value());
  EXPECT_EQ(test::read_file(dir / "f"), "01abcdefg9!");
}

TEST(ReadUpTo, EveryByteThereArrivesOrTheFailureIsReturned) {
  struct Case {
    const char* name;
    ssize_t (*read)(int, void*, size_t);
    ssize_t (*pread)(int, void*, size_t, off_t);
    std::size_t want_size;  // asked for, from offset 4 at the offset
    std::error_code want_error;
  };
  const std::string bytes = "the quick brown fox jumps over the lazy dog";
  // From offset 4 the file has 39 bytes left: asking for 20 gives 20, and asking for 100 gives 39
  // without an error. Asking for nothing must succeed even on a failing disk, so no read may be
  // made for it.
  const Case cases[] = {
      {"interrupted and short reads", test::choppy_read, test::choppy_pread, 20, {}},
      {"the file ends part-way", test::choppy_read, test::choppy_pread, 100, {}},
      {"nothing asked for", test::read_with_io_error, test::pread_with_io_error, 0, {}},
      {"a failing disk", test::read_with_io_error, test::pread_with_io_error, 20,
       std::error_code(EIO, std::generic_category())},
  };
  test::TempFolder dir;
  test::write_file(dir / "f", bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // Puts the position where the read at an offset starts, so that both must return the same
    // bytes.
    ASSERT_EQ(::lseek(fd.get(), 4, SEEK_SET), 4);
    std::string at_position(c.want_size, '\0');
    std::string at_offset(c.want_size, '\0');
    std::expected<std::size_t, std::error_code> read, read_at;
    {
      ScopedSysCalls restore;
      test::g_choppy_reads = 0;
      sys_calls().read = c.read;
      sys_calls().pread = c.pread;
      // Comes before the read at the position on purpose: if it moved the position, the read after
      // it would start too far on.
      read_at = read_up_to_at(fd.get(), at_offset.data(), at_offset.size(), 4);
      read = read_up_to(fd.get(), at_position.data(), at_position.size());
    }
    for (const auto* got : {&read, &read_at}) {
      if (c.want_error) {
        ASSERT_FALSE(got->has_value());
        EXPECT_EQ(got->error(), c.want_error);
      } else {
        ASSERT_TRUE(got->has_value()) << got->error().message();
      }
    }
    // After a failure there is no byte count to look at.
    if (c.want_error) continue;
    // substr stops at the end of the text, so the case that asks for 100 expects the 39 bytes
    // there are.
    const std::string want = bytes.substr(4, c.want_size);
    EXPECT_EQ(*read, want.size());
    // Compares just the bytes reported as read; the buffer is as long as the request and may have
    // an unused rest.
    EXPECT_EQ(at_position.substr(0, *read), want);
    EXPECT_EQ(*read_at, want.size());
    EXPECT_EQ(at_offset.substr(0, *read_at), want);
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), static_cast<off_t>(4 + want.size()))
        << "only the read at the position moves it";
  }
}

TEST(OwnedFd, CloseReportsTheFailureOnceAndMovesHandOver) {
  test::TempFolder dir;
  OwnedFd first(::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(first.valid());
  // The descriptor has one owner at a time: after the move the first object holds none and so
  // can't close it a second time.
  OwnedFd second = std::move(first);
  EXPECT_FALSE(first.valid());
  ASSERT_TRUE(second.valid());
  ScopedSysCalls restore;
  sys_calls().close = test::close_with_io_error;
  const auto closed = second.close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), std::error_code(EIO, std::generic_category()));
  EXPECT_FALSE(second.valid()) << "the descriptor is gone either way";
  // The failing close is still in place, so success here shows that an empty OwnedFd makes no
  // system call.
  EXPECT_TRUE(second.close().has_value());
}

// The look-ups' seam: the name whose look fails with g_err, and a folder whose own look
// fails with g_folder_err.
std::string g_failing, g_folder_failing;
// Errno values for the two paths above, global because the replacement lambdas below capture
// nothing.
int g_err = 0, g_folder_err = 0;
// Gives the errno with which the look at this path must fail, or 0 to let the real call run. Paths
// are compared whole, so a fault set for a folder does not touch the files in it.
int look_fault(const char* p) {
  if (g_failing == p) return g_err;
  if (g_folder_failing == p) return g_folder_err;
  return 0;
}

// A look that fails for another reason than "nothing there" is an error naming the place
// at fault: the folder where it can't be searched or reached.
TEST(LookUp, NothingThereIsOnlyNothingThere) {
  test::TempFolder dir;
  std::filesystem::create_directory(dir / "album");
  const std::filesystem::path file = dir / "album" / "01.flac";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  struct Case {
    const char* name;
    Follow follow;
    int err;
    int folder_err;  // the folder's own look fails with this; 0: it does not
    std::filesystem::path at_fault;
  };
  // An I/O error on the file alone is blamed on the file. EACCES or ELOOP means the way there
  // failed, so the folder is blamed; if the folder's own look fails with EACCES too, the blame
  // goes one step further up, to the temporary folder. A folder whose own look fails with EIO is
  // itself at fault.
  const Case cases[] = {
      {"a failing disk", Follow::No, EIO, 0, file},
      {"a full descriptor table", Follow::Yes, EMFILE, 0, file},
      {"a folder that may not be searched", Follow::No, EACCES, 0, dir / "album"},
      {"a loop on the way", Follow::No, ELOOP, 0, dir / "album"},
      {"a folder that can't be looked at", Follow::No, EIO, EIO, dir / "album"},
      {"a folder further up that may not be searched", Follow::No, EACCES, EACCES, dir.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls restore;
    g_failing = file.string();
    g_folder_failing = c.folder_err != 0 ? file.parent_path().string() : "";
    g_folder_err = c.folder_err;
    g_err = c.err;
    // Both lstat and stat are replaced, so the fault strikes whether or not the look follows
    // links.
    sys_calls().lstat = [](const char* p, struct stat* st) {
      // The comma sets errno first and then yields -1, the way the real call reports a failure.
      if (const int e = look_fault(p); e != 0) return errno = e, -1;
      return ::lstat(p, st);
    };
    sys_calls().stat = [](const char* p, struct stat* st) {
      if (const int e = look_fault(p); e != 0) return errno = e, -1;
      return ::stat(p, st);
    };
    const auto found = look_up(file, c.follow);
    ASSERT_FALSE(found);
    // The error pairs the place at fault with the code from the look at the file.
    EXPECT_EQ(found.error(), (LookupError{c.at_fault, std::error_code(c.err, std::generic_category())}));
  }
}

}  // namespace
}  // namespace varnalo::core

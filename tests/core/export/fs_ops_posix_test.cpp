// The export's output file: what it counts as written is what the system took.
#include "core/export/fs_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/folder.h"
#include "core/base/sys_calls_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_::fs {
namespace {

ssize_t disk_full(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST(OutFile, AFailedWriteCountsNothing) {
  struct Case {
    const char* name;
    size_t before;  // bytes written (and buffered) before the disk fills up
    size_t size;    // the write that finds the disk full
    bool fails;
  };
  const Case cases[] = {
      {"straight to the disk", 0, OutFile::kBufferSize + 1, true},
      {"after the buffer's flush", 100, OutFile::kBufferSize - 50, true},
      {"after the flush, straight to the disk", 100, 3 * OutFile::kBufferSize, true},
      {"into the buffer: nothing reaches the disk yet", 100, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    auto file = OutFile::open(NewFile(dir / "t.flac"));
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write(std::vector<uint8_t>(c.before, 1)));
    ScopedSysCalls restore;
    sys_calls().write = disk_full;
    const auto r = file->write(std::vector<uint8_t>(c.size, 2));
    if (c.fails) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), std::error_code(ENOSPC, std::generic_category()));
      EXPECT_EQ(file->written(), c.before);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(file->written(), c.before + c.size);
    }
  }
}

// A file system that answers every write yet keeps fewer bytes than it took (a share
// whose disk filled up) is caught, never taken for a written file: as the file closes, or
// at the later step where the share gives its failure as an input/output error. A full
// disk that says so, or a failure with every byte kept, is said as it came.
TEST(OutFile, AWriteTheFileSystemCutShortIsSaidAsSuch) {
  struct Case {
    const char* name;
    int write_error;  // what the write of the buffered bytes answers, or 0
    int fsync_error;  // what the sync answers, or 0
    bool kept_less;   // the file holds one byte less than it was given
    std::error_code want;
  };
  const std::error_code cut_short = write_cut_short();
  const auto io = std::make_error_code(std::errc::io_error);
  const Case cases[] = {
      {"every step answered", 0, 0, true, cut_short},
      {"the sync fails", 0, EIO, true, cut_short},
      {"a later write fails", EIO, 0, true, cut_short},
      {"the sync fails, every byte kept", 0, EIO, false, io},
      {"the disk says it is full", ENOSPC, 0, true, std::make_error_code(std::errc::no_space_on_device)},
  };
  static int write_error, fsync_error;
  static bool kept_less;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    auto file = OutFile::open(NewFile(dir / "t.flac"));
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write(std::vector<uint8_t>(3 * OutFile::kBufferSize, 1)));
    ASSERT_TRUE(file->write(std::vector<uint8_t>(10, 2)));  // buffered
    ScopedSysCalls restore;
    write_error = c.write_error;
    fsync_error = c.fsync_error;
    kept_less = c.kept_less;
    sys_calls().write = [](int fd, const void* data, size_t n) -> ssize_t {
      if (write_error != 0) {
        errno = write_error;
        return -1;
      }
      return ::write(fd, data, n);
    };
    sys_calls().fsync = [](int fd) {
      if (fsync_error != 0) {
        errno = fsync_error;
        return -1;
      }
      return ::fsync(fd);
    };
    sys_calls().fstat = [](int fd, struct stat* st) {
      if (::fstat(fd, st) != 0) return -1;
      if (kept_less) st->st_size -= 1;
      return 0;
    };
    const auto closed = file->sync_and_close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), c.want) << closed.error().message();
  }
  EXPECT_EQ(cut_short.message(), "the file system kept fewer bytes than were written to it (is the disk full?)");
}

// A folder the run made goes when it is taken back, also while a FUSE driver still holds
// a file just closed in it under a hidden name (it lets go within moments); a folder that
// holds anything else, or is not the folder made, stays.
TEST(RemoveEmptyDir, AFolderFuseStillHoldsAClosedFileInGoesOnceTheDriverLetsGo) {
  struct Case {
    const char* name;
    const char* inside;  // a file in the folder, or none
    bool same_folder;    // the folder at the name is the one made
    bool gone;
  };
  const Case cases[] = {
      {"empty", nullptr, true, true},
      {"a closed file the driver still hides", ".fuse_hidden0000000a00000001", true, true},
      {"another program's file", "track.flac", true, false},
      {"another folder made at the name", nullptr, false, false},
  };
  static std::filesystem::path hidden;
  static int tries;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    std::filesystem::create_directory(dir / "Album");
    auto parent = Folder::open(dir.path());
    ASSERT_TRUE(parent);
    auto made = parent->open_folder("Album");
    ASSERT_TRUE(made);
    const FileId id = made->id();
    if (!c.same_folder) {
      std::filesystem::remove(dir / "Album");
      std::filesystem::create_directory(dir / "Album");
    }
    hidden = c.inside != nullptr && std::string_view(c.inside).starts_with(".fuse_hidden")
                 ? dir / "Album" / c.inside
                 : std::filesystem::path();
    if (c.inside != nullptr) std::ofstream(dir / "Album" / c.inside) << "x";
    tries = 0;
    ScopedSysCalls restore;
    // The driver lets go of its hidden file after the second try.
    sys_calls().unlinkat = [](int d, const char* name, int flags) {
      if ((flags & AT_REMOVEDIR) != 0 && ++tries == 3 && !hidden.empty()) ::unlink(hidden.c_str());
      return ::unlinkat(d, name, flags);
    };
    remove_empty_dir(*parent, "Album", id);
    EXPECT_EQ(!std::filesystem::exists(dir / "Album"), c.gone);
  }
}

}  // namespace
}  // namespace varnalo::core::export_::fs

// The export's output file and folder removal on Windows: a file that holds fewer bytes
// than it was given (here cut by another program) is never taken for a written one, and a
// rollback removes only the empty folder it made.
#include "core/export/fs_ops.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/folder.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_::fs {
namespace {

// Cuts the file at `path` to `size` bytes through a handle of another program's.
void cut(const std::filesystem::path& path, LONGLONG size) {
  const HANDLE other = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  LARGE_INTEGER at{};
  at.QuadPart = size;
  const bool done = SetFilePointerEx(other, at, nullptr, FILE_BEGIN) && SetEndOfFile(other);
  CloseHandle(other);
  ASSERT_TRUE(done);
}

TEST(WindowsOutFile, AFileThatHoldsFewerBytesThanWrittenIsSaidToBeCutShort) {
  struct Case {
    const char* name;
    std::optional<LONGLONG> cut_to;  // where the file is cut once written, if it is
    bool cut_short;
  };
  const Case cases[] = {
      {"every byte kept", std::nullopt, false},
      {"one byte less", 3 * OutFile::kBufferSize - 1, true},
      {"nothing kept", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    auto file = OutFile::open(NewFile(dir / "t.flac"));
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write(std::vector<uint8_t>(3 * OutFile::kBufferSize, 1)));  // straight to the file
    if (c.cut_to) cut(dir / "t.flac", *c.cut_to);
    const auto closed = file->sync_and_close();
    if (!c.cut_short) {
      EXPECT_TRUE(closed) << closed.error().message();
      continue;
    }
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), write_cut_short());
  }
}

// A folder the run made goes when it is taken back; one that holds anything, or is not
// the folder made, stays.
TEST(WindowsRemoveEmptyDir, OnlyTheEmptyFolderTheRunMadeGoes) {
  struct Case {
    const char* name;
    const char* inside;  // a file in the folder, or none
    bool same_folder;    // the folder at the name is the one made
    bool gone;
  };
  const Case cases[] = {
      {"empty", nullptr, true, true},
      {"another program's file", "track.flac", true, false},
      {"another folder made at the name", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    std::filesystem::create_directory(dir / "Album");
    auto parent = Folder::open(dir.path());
    ASSERT_TRUE(parent);
    FileId id;
    {
      auto made = parent->open_folder("Album");
      ASSERT_TRUE(made);
      id = made->id();
      if (!c.same_folder) {
        // Moved away, not removed: held, its number can't go to the new one.
        std::filesystem::rename(dir / "Album", dir / "Moved");
        std::filesystem::create_directory(dir / "Album");
      }
    }
    if (c.inside != nullptr) std::ofstream(dir / "Album" / c.inside) << "x";
    remove_empty_dir(*parent, "Album", id);
    EXPECT_EQ(!std::filesystem::exists(dir / "Album"), c.gone);
  }
}

}  // namespace
}  // namespace varnalo::core::export_::fs

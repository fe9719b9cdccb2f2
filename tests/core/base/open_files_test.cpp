// The count of open descriptors: each the file layer holds counts (a file, a folder, a
// second descriptor on a file), and only while it is held.
#include "core/base/open_files.h"

#include <optional>

#include <gtest/gtest.h>

#include "core/base/fd.h"
#include "core/base/file_io.h"
#include "core/base/folder.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

TEST(OpenFiles, CountsTheDescriptorsOpenNow) {
  test::TempFolder dir;
  test::write_file(dir / "track.flac", "bytes");
  const std::optional<size_t> before = open_file_count();
  ASSERT_TRUE(before);
  {
    auto file = open_regular_file(dir / "track.flac", FollowLinks::Yes);
    ASSERT_TRUE(file) << file.error().message();
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder) << folder.error().message();
    auto copy = duplicate_fd(file->get());
    ASSERT_TRUE(copy) << copy.error().message();
    EXPECT_EQ(open_file_count(), std::optional<size_t>(*before + 3));
  }
  EXPECT_EQ(open_file_count(), before);
}

}  // namespace
}  // namespace varnalo::core

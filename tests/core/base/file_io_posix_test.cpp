// The whole-file reader through the system-call seam: every byte arrives however the
// reads are split or interrupted, and a failing read is an error.
#include "core/base/file_io.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "tests/support/sys_faults_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

TEST(ReadWholeFile, ReadsThroughTheSystemCallSeam) {
  struct Case {
    const char* name;
    ssize_t (*read)(int, void*, size_t);
    std::uint64_t max_bytes;
    std::error_code want_error;  // empty: the whole file
  };
  // Past the reader's 64 KiB buffer, so it takes more than one round.
  std::string bytes(70000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 251);
  const Case cases[] = {
      {"interrupted and short reads", test::choppy_read, bytes.size(), {}},
      {"a failing disk", test::read_with_io_error, bytes.size(), std::error_code(EIO, std::generic_category())},
  };
  test::TempFolder dir;
  test::write_file(dir / "f", bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls restore;
    test::g_choppy_reads = 0;
    sys_calls().read = c.read;
    const auto got = read_whole_file(dir / "f", c.max_bytes);
    if (c.want_error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.want_error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_TRUE(*got == bytes);
    }
  }
}

}  // namespace
}  // namespace varnalo::core

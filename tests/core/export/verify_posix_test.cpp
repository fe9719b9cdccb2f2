// Verification's read-back where reads are interrupted, come back short or fail, put
// into the system-call seam.
#include "core/export/verify.h"

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "tests/support/sys_faults_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

TEST(VerifyReadBack, InterruptedShortAndFailingReadsThroughTheSystemCallSeam) {
  test::TempFolder dir;
  struct Case {
    const char* name;
    ssize_t (*pread)(int, void*, size_t, off_t);
    // The file holds 16 bytes, so 13 are left from offset 3: a request for 12 can be filled, one
    // for 14 runs a byte past the end, and one for 4 fits easily, which leaves the injected error
    // as its only reason to fail.
    size_t size;  // asked for from offset 3
    std::string want_error;  // empty: the bytes
  };
  const std::string bytes = "0123456789abcdef";
  const Case cases[] = {
      {"interrupted and short reads", test::choppy_pread, 12, ""},
      {"the file ends first", test::choppy_pread, 14, detail::kDecodedDiffers},
      {"a failing disk", test::pread_with_io_error, 4, "Input/output error"},
  };
  test::write_file(dir / "written", bytes);
  // One open file serves every case. It is opened before pread is replaced, so the faults reach
  // the reads and not the opening.
  auto file = detail::ReadBack::open(dir / "written");
  ASSERT_TRUE(file) << file.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> into(c.size);
    // Scoped to one pass, so the replaced pread goes away with its case, also when an ASSERT
    // returns early.
    core::ScopedSysCalls restore;
    test::g_choppy_reads = 0;
    core::sys_calls().pread = c.pread;
    const auto r = file->read_at(3, into);
    if (c.want_error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(std::string(into.begin(), into.end()), bytes.substr(3, c.size));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace varnalo::core::export_

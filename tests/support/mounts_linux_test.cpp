// The exFAT mount stays marked up while it is up: a remount whose umount fails (a file held
// open makes the mount busy) says so, and the mount still goes when its object does.
#include "tests/support/mounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/support/installed.h"
#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmux.h"

namespace varnalo::test {
namespace {

namespace fs = std::filesystem;

// Whether the kernel lists a mount at `at` (no space or escape in these test paths).
bool listed(const fs::path& at) {
  return read_file("/proc/self/mountinfo").find(" " + at.string() + " ") != std::string::npos;
}

TEST(ExfatMount, ARemountThatCannotUnmountKeepsItMarkedUpAndItStillGoes) {
  if (!require_programs({"mkfs.exfat", "mount.exfat-fuse", "losetup"})) GTEST_SKIP();
  if (auto refused = fuse_mount_refused()) GTEST_SKIP() << *refused;
  const TempFolder dir;
  std::optional<ExfatMount> mount(std::in_place, dir.path());
  if (!mount->mounted()) GTEST_SKIP() << "exFAT could not be mounted here";
  const fs::path at = mount->root();

  const int held = ::open((at / "held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  EXPECT_FALSE(mount->remount());
  EXPECT_TRUE(mount->mounted());
  EXPECT_TRUE(listed(at));
  ::close(held);
  mount.reset();
  EXPECT_FALSE(listed(at));
  if (listed(at)) (void)run_shell("umount -l " + varnalo::testing::shell_quote(at.string()));  // not left behind
}

}  // namespace
}  // namespace varnalo::test

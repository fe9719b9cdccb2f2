// The start-up file through what only POSIX has: links, special files that never end,
// a folder whose mode refuses the temporary file, and access ACLs.
#include "cli/startup_file.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/hostile_files.h"
#include "tests/support/installed.h"
#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"

namespace varnalo::cli {
namespace {

TEST(StartupFile, ReadsThroughALink) {
  test::TempFolder dir;
  test::write_file(dir / "rc", "A\n");
  std::filesystem::create_symlink(dir / "rc", dir / "link");
  EXPECT_EQ(read_startup_file(dir / "link"), std::optional<std::string>("A\n"));
}

TEST(StartupFile, SpecialFilesReadAsNothingWithoutHangingAlsoThroughALink) {
  using test::Hostile;
  for (const auto& [name, kind] : {std::pair{"endless file", Hostile::EndlessFile}, std::pair{"FIFO", Hostile::Fifo},
                                   std::pair{"folder", Hostile::Folder}, std::pair{"oversize", Hostile::Oversize}}) {
    SCOPED_TRACE(name);
    test::TempFolder dir;
    make_hostile(kind, dir / "rc", "A\n", kStartupFileMaxBytes);
    std::filesystem::create_symlink(dir / "rc", dir / "link");
    EXPECT_EQ(read_startup_file(dir / "rc"), std::nullopt);
    EXPECT_EQ(read_startup_file(dir / "link"), std::nullopt);
  }
}

TEST(StartupFile, AFailedReplaceLeavesTheOriginal) {
  test::TempFolder dir;
  const std::filesystem::path rc = dir / "sub" / "rc";
  test::write_file(rc, "old\n");
  // A folder that cannot take the temporary file: the original must stay whole.
  ::chmod((dir / "sub").c_str(), 0500);
  const bool root_ignores_modes = ::geteuid() == 0;
  const auto r = replace_startup_file(rc, "new\n");
  ::chmod((dir / "sub").c_str(), 0700);
  if (!root_ignores_modes) {
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(test::read_file(rc), "old\n");
  }
  ASSERT_TRUE(replace_startup_file(rc, "newer\n").has_value());
  EXPECT_EQ(test::read_file(rc), "newer\n");
}

// A rewritten start-up file keeps its access ACL, or has none where it had none, whatever
// the folder's default ACL gives new files; getfacl and the attribute itself check it.
TEST(StartupFile, AReplacedFileKeepsItsAclOrItsLackOfOne) {
  if (!test::require_programs({"getfacl", "setfacl"})) return;
  const auto listed = [](const std::filesystem::path& p) {
    return test::run_shell("getfacl --access --omit-header --no-effective --absolute-names -n -- '" + p.string() + "'").out;
  };
  const auto has_acl = [](const std::filesystem::path& p) {
    return ::getxattr(p.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
  };
  struct Case {
    const char* name;
    const char* own;  // setfacl -m entries beside the bits, or none
  };
  const Case cases[] = {{"no ACL", ""}, {"its own entry", "u:1:r--"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    if (test::run_shell("setfacl -d -m u:65534:rwx '" + dir.path().string() + "'").status != 0) {
      GTEST_SKIP() << "the file system keeps no ACLs";
    }
    const std::filesystem::path rc = dir / "rc";
    test::write_file(rc, "old\n");  // inheriting the folder's default entries
    ASSERT_EQ(test::run_shell("setfacl -b '" + rc.string() + "'").status, 0);
    ASSERT_EQ(::chmod(rc.c_str(), 0640), 0);
    if (*c.own != '\0') ASSERT_EQ(test::run_shell(std::string("setfacl -m ") + c.own + " '" + rc.string() + "'").status, 0);
    const std::string before = listed(rc);
    const bool had = has_acl(rc);

    ASSERT_TRUE(replace_startup_file(rc, "new\n").has_value());
    EXPECT_EQ(test::read_file(rc), "new\n");
    EXPECT_EQ(listed(rc), before);
    EXPECT_EQ(has_acl(rc), had);
  }
}

}  // namespace
}  // namespace varnalo::cli

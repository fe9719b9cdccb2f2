// Replacing a file and moving it where the file system offers less (through the system-call
// seam): the access of a file on a file system without ACLs, a move without a no-replace
// rename or hard links, and a second name the file system does not show as one file.
#include "core/base/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/base/sys_calls_posix.h"
#include "tests/support/sys_faults_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Where neither a no-replace rename nor a hard link is offered, the move looks before it
// renames; a look that fails for another reason than "nothing there" can't tell that the
// name is free, so the move fails and whatever stands there stays.
TEST(MoveNoReplace, OnlyNothingThereLetsTheLastResortRenameGo) {
  struct Case {
    const char* name;
    int lstat_errno;  // 0: the real look-up
    bool target_exists;
    std::string want_error;  // empty: moved
  };
  const Case cases[] = {
      {"a name that is free", 0, false, ""},
      {"a name that is taken", 0, true, "File exists"},
      {"a look-up the system refuses", EACCES, true, "Permission denied"},
      {"a failing disk", EIO, true, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    write_file(dir / "from", "new");
    if (c.target_exists) write_file(dir / "to", "theirs");
    ScopedSysCalls restore;
    static int lstat_errno;
    lstat_errno = c.lstat_errno;
    sys_calls().renameat_noreplace = test::rename_noreplace_not_offered;
    sys_calls().linkat = test::link_not_offered;
    if (lstat_errno != 0) {
      sys_calls().fstatat = [](int, const char*, struct stat*, int) {
        errno = lstat_errno;
        return -1;
      };
    }
    auto moved = move_noreplace(dir / "from", dir / "to");
    if (c.want_error.empty()) {
      ASSERT_TRUE(moved) << moved.error().message();
      EXPECT_EQ(read_file(dir / "to"), "new");
      continue;
    }
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), c.want_error);
    EXPECT_EQ(read_file(dir / "to"), "theirs");
    EXPECT_EQ(read_file(dir / "from"), "new");
  }
}

using LinkCall = int (*)(int, const char*, const char*);

// A stranger's file renamed over the linked name right after the link.
int link_then_replaced(int dir, const char* from, const char* to) {
  if (::linkat(dir, from, dir, to, 0) != 0) return -1;
  const std::string theirs = std::string(from) + ".theirs";
  write_file(test::path_at(dir, theirs.c_str()), "theirs");
  return ::renameat(dir, theirs.c_str(), dir, from);
}

// A link the system says it made, but did not.
int link_said_made(int, const char*, const char*) { return 0; }

// A link made, after which no name can be looked at.
int link_then_looks_fail(int dir, const char* from, const char* to) {
  if (::linkat(dir, from, dir, to, 0) != 0) return -1;
  sys_calls().fstatat = [](int, const char*, struct stat*, int) {
    errno = EIO;
    return -1;
  };
  return 0;
}

const std::string kUnseen = "the file system said it gave the file a second name, which it then did not show";

// A link is a second name only where the file system then shows one file under both
// names, seen at both: a new name that shows another file is taken back; where a look
// finds nothing at the new name, the old name holding another file, or can't be made,
// both names stay as they are and the answer says the link was not seen.
TEST(LinkSecondName, IsASecondNameOnlyWhereBothNamesShowOneFile) {
  struct Case {
    const char* name;
    LinkCall link;
    std::string want_error;
    const char* want_at_to;  // null: nothing there
    const char* want_at_from;
  };
  const Case cases[] = {
      {"a link shown as another file", test::link_shown_as_another_file, "Operation not supported", nullptr, "old"},
      {"a share that keeps none", test::link_refused_by_share, "Permission denied", nullptr, "old"},
      {"the linked name replaced right after", link_then_replaced, kUnseen, "old", "theirs"},
      {"a link said made that is not there", link_said_made, kUnseen, nullptr, "old"},
      // The failed look's own answer, for the caller to tell.
      {"looks that fail after the link", link_then_looks_fail, "Input/output error", "old", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    write_file(dir / "from", "old");
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder);
    std::expected<void, std::error_code> linked;
    {
      ScopedSysCalls restore;
      sys_calls().linkat = c.link;
      linked = link_second_name(*folder, "from", "to");
    }
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(), c.want_error);
    EXPECT_TRUE(links_not_offered(linked.error()) || link_made(linked.error()));
    if (c.want_at_to == nullptr) {
      EXPECT_FALSE(fs::exists(dir / "to"));
    } else {
      EXPECT_EQ(read_file(dir / "to"), c.want_at_to);
    }
    EXPECT_EQ(read_file(dir / "from"), c.want_at_from);
  }
}

// Without a no-replace rename, and without a second name to rely on (one shown as another
// file, or a share that answers EACCES), the file itself is moved after a look, keeping
// its identity; a folder that may not be written still stops the move with its own answer.
TEST(MoveNoReplace, WithoutASecondNameTheFileItselfIsMoved) {
  struct Case {
    const char* name;
    LinkCall link;
    bool rename_refused;     // the folder may not be written
    std::string want_error;  // empty: moved
  };
  const Case cases[] = {
      {"a link shown as another file", test::link_shown_as_another_file, false, ""},
      {"a share that keeps no links", test::link_refused_by_share, false, ""},
      {"a folder that may not be written", test::link_refused_by_share, true, "Permission denied"},
      // Only a second name seen to hold the file lets the first go.
      {"a link said made that is not there", link_said_made, false, kUnseen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    write_file(dir / "from", "new");
    const auto moving = find_no_follow(dir / "from");
    ASSERT_TRUE(moving && *moving);
    ScopedSysCalls restore;
    sys_calls().renameat_noreplace = test::rename_noreplace_not_offered;
    sys_calls().linkat = c.link;
    if (c.rename_refused) {
      sys_calls().renameat = [](int, const char*, const char*) {
        errno = EACCES;
        return -1;
      };
    }
    const auto moved = move_noreplace(dir / "from", dir / "to");
    if (!c.want_error.empty()) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().message(), c.want_error);
      EXPECT_EQ(read_file(dir / "from"), "new");
      EXPECT_FALSE(fs::exists(dir / "to"));
      continue;
    }
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_FALSE(fs::exists(dir / "from"));
    EXPECT_EQ(find_no_follow(dir / "to"), moving);
    EXPECT_EQ(read_file(dir / "to"), "new");
  }
}

// A file system that keeps no ACLs answers every ACL call with EOPNOTSUPP: a replaced file
// keeps its bits and a new one takes the umask's mode, as without ACL support. Any other
// failure of those calls is an error, never a file with fewer entries or another mode.
TEST(ReplaceFile, AFileSystemWithoutAclsKeepsTheBitsAndAFailingAclCallIsAnError) {
  struct Case {
    const char* name;
    int err;
    bool want_done;
  };
  const Case cases[] = {{"no ACLs kept", EOPNOTSUPP, true}, {"an I/O error", EIO, false}};
  static int answer = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls restore;
    answer = c.err;
    sys_calls().get_acl = [](const char*, AclType, Acl&) {
      errno = answer;
      return -1;
    };
    sys_calls().set_acl = [](int, const Acl&) {
      errno = answer;
      return -1;
    };
    test::TempFolder dir;
    const fs::path target = dir / "target";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    const mode_t saved = ::umask(027);
    const auto fresh = new_file_mode(dir.path());
    ::umask(saved);
    const auto access = access_of(st, target);
    ReplaceOptions options;
    options.sync = Durability::None;
    options.same_as = FileAccess{st.st_mode, st.st_uid, st.st_gid, {}};
    const auto replaced = replace_file(target, "new", options);
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    if (c.want_done) {
      ASSERT_TRUE(fresh.has_value());
      EXPECT_EQ(*fresh, 0640u);
      ASSERT_TRUE(access.has_value());
      EXPECT_TRUE(access->acl.empty());
      ASSERT_TRUE(replaced.has_value());
      EXPECT_EQ(read_file(target), "new");
      EXPECT_EQ(st.st_mode & 07777, 0604u);
    } else {
      EXPECT_EQ(fresh.error(), std::errc::io_error);
      EXPECT_EQ(access.error(), std::errc::io_error);
      EXPECT_EQ(replaced.error(), std::errc::io_error);
      EXPECT_EQ(read_file(target), "old");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left
  }
}

}  // namespace
}  // namespace varnalo::core

// Folders, commit and rollback of an export, with the file-system calls swapped where a
// file system would refuse something, and through a FUSE mount that folds letter case
// by its own table.
#include "core/export/commit.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "core/export/claim.h"
#include "core/export/fs_ops.h"
#include "core/export/rollback.h"
#include "tests/core/export/commit_cases.h"
#include "tests/core/export/track_files.h"
#include "tests/support/folding_mount_posix.h"
#include "tests/support/sys_faults_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_::detail::commit_testing {
namespace {

using track_files::read_bytes;
using track_files::write_bytes;
using varnalo::test::TempFolder;

// A file system whose no-replace rename fails with FlagErrno and whose hard link fails
// with LinkErrno (0: offered), or does what Link does.
template <int FlagErrno, int LinkErrno, int (*Link)(int, const char*, const char*) = nullptr>
std::shared_ptr<void> seam() {
  auto restore = std::make_shared<ScopedSysCalls>();
  if constexpr (FlagErrno != 0) {
    sys_calls().renameat_noreplace = [](int, const char*, const char*) {
      errno = FlagErrno;
      return -1;
    };
  }
  if constexpr (LinkErrno != 0) {
    sys_calls().linkat = [](int, const char*, const char*) {
      errno = LinkErrno;
      return -1;
    };
  }
  if constexpr (Link != nullptr) sys_calls().linkat = Link;
  return restore;
}


TEST(CreateFolder, AFolderThatExistedIsNeverRecorded) {
  // A folder whose lookup failed but which mkdir finds standing must not be removed later.
  TempFolder dir;
  ScopedSysCalls restore;
  static stdfs::path phantom;
  phantom = dir / "seen-as-missing";
  sys_calls().mkdirat = [](int dir, const char* name, mode_t mode) {
    if (phantom == test::path_at(dir, name)) {
      ::mkdirat(dir, name, mode);  // someone else's folder, there all along
      errno = EEXIST;
      return -1;
    }
    return ::mkdirat(dir, name, mode);
  };
  UndoLists undo;
  ASSERT_TRUE(create_folder(phantom / "Album", undo));
  EXPECT_EQ(made_paths(undo), (std::vector<stdfs::path>{phantom / "Album"}));
  rollback(undo);
  EXPECT_FALSE(stdfs::exists(phantom / "Album"));
  EXPECT_TRUE(stdfs::is_directory(phantom));
}

TEST(CreateFolder, FailurePartWayNamesTheFolderAndRecordsWhatItMade) {
  TempFolder dir;
  stdfs::create_directory(dir / "Label");  // there before: never removed
  UndoLists undo;
  {
    ScopedSysCalls restore;
    sys_calls().mkdirat = [](int dir, const char* name, mode_t mode) {
      if (std::string(name) == "Album") {
        errno = EACCES;
        return -1;
      }
      return ::mkdirat(dir, name, mode);
    };
    auto r = create_folder(dir / "Label" / "Artist" / "Year" / "Album", undo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ExportError::Kind::Io);
    EXPECT_EQ(r.error().path, dir / "Label" / "Artist" / "Year" / "Album");
    EXPECT_EQ(made_paths(undo), (std::vector<stdfs::path>{dir / "Label" / "Artist",
                                                          dir / "Label" / "Artist" / "Year"}));
  }
  rollback(undo);
  EXPECT_FALSE(stdfs::exists(dir / "Label" / "Artist"));
  EXPECT_TRUE(stdfs::is_directory(dir / "Label"));
}

// A folder that was there already is told by a look that must answer: one that fails is
// the error, never "it exists".
TEST(CreateFolder, AFolderThatExistedIsLookedAtAndAFailedLookIsTheError) {
  TempFolder dir;
  UndoLists undo;
  ASSERT_TRUE(find_folder(dir.path(), undo));  // held before the looks fail
  ScopedSysCalls restore;
  sys_calls().mkdirat = [](int, const char*, mode_t) {
    errno = EEXIST;
    return -1;
  };
  sys_calls().fstatat = [](int, const char*, struct stat*, int) {
    errno = EIO;
    return -1;
  };
  const auto made = create_folder(dir / "Album", undo);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "could not write " + (dir / "Album").string() + ": Input/output error");
  EXPECT_TRUE(undo.created_folders.empty());
}

// A run acts in the folder it holds: once that one is moved away and another made in its
// place (here locked by another export), the run still holds and locks the folder it
// found first, now under its new name, and never the one at the name. Also where each
// spelling gets a number of its own.
TEST(ClaimFolder, ARunActsInTheFolderItHoldsWhateverHappensToItsName) {
  for (const bool mounted : {false, true}) {
    SCOPED_TRACE(mounted ? "through a mount that numbers spellings" : "a plain folder");
    TempFolder dir;
    std::optional<varnalo::test::FoldingMount> mount;
    if (mounted) mount.emplace(dir.path());
    UndoLists first;
    ASSERT_TRUE(claim_folder(dir / "Album", first));
    ASSERT_EQ(sys_calls().rename((dir / "Album").c_str(), (dir / "Moved").c_str()), 0);
    stdfs::create_directory(dir / "Album");
    UndoLists other;
    ASSERT_TRUE(claim_folder(dir / "Album", other));

    auto relocked = lock_folder(dir / "Album", first);
    ASSERT_TRUE(relocked) << relocked.error().message();
    EXPECT_TRUE(*relocked);
    EXPECT_EQ(held_at(first, dir / "Album")->folder.id(), *core::find_no_follow(dir / "Moved").value());
    EXPECT_EQ(held_at(other, dir / "Album")->folder.id(), *core::find_no_follow(dir / "Album").value());
    EXPECT_TRUE(locked(other, dir / "Album"));
    // A file the first run makes there goes into the folder it holds.
    auto made = make_temporaries(ExportPlan{{}, {dir / "Album" / "folder.jpg"}}, first);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(stdfs::exists(dir / "Moved" / ".folder.jpg.part"));
    EXPECT_FALSE(stdfs::exists(dir / "Album" / ".folder.jpg.part"));
  }
}


// On a mount that folds letter case by its own table and numbers spellings, a run into
// another spelling of a held folder is refused as busy; names the table keeps apart are two
// folders, each with a lock of its own.
TEST(ClaimFolder, OneRunPerFolderAsTheMountFoldsIt) {
  struct Case {
    const char* name;
    std::string held;   // the folder the first run holds
    std::string given;  // the second run's
    bool busy;
  };
  const Case cases[] = {
      {"capitals the table joins, which lower-casing doesn't", "οδοσ", "ΟΔΟΣ", true},
      {"final sigma", "οδοσ", "οδος", true},
      {"the listed spelling", "race", "race", true},
      {"long s, kept apart from s", "s", "ſ", false},
      {"micro sign, kept apart from mu", "μ", "µ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    varnalo::test::FoldingMount mount(dir.path());
    UndoLists first;
    ASSERT_TRUE(claim_folder(dir / "race" / c.held, first));
    UndoLists second;
    auto r = claim_folder(dir / "race" / c.given, second);
    if (c.busy) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ExportError::Kind::FolderBusy);
      EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "race"), stdfs::directory_iterator()), 1);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(locked(second, dir / "race" / c.given));
      EXPECT_TRUE(locked(first, dir / "race" / c.held));
    }
  }
}

// An old file that can't be looked at (a full descriptor table, a folder the user may not
// search, a failing disk) may still be there: the commit stops before anything moves, and
// only "nothing there" lets a new name in.
TEST(Commit, AnOldFileThatCanNotBeLookedAtStopsItBeforeAnythingMoves) {
  struct Case {
    const char* name;
    int err;
    std::string want;  // the cause, after the path at fault; empty: the commit succeeds
    bool folder_at_fault;  // the folder is named, not the file
  };
  const Case cases[] = {
      {"a full descriptor table", EMFILE, "Too many open files", false},
      {"no search access", EACCES, "Permission denied", true},
      {"a failing disk", EIO, "Input/output error", false},
      {"nothing there", ENOENT, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    std::vector<Rename> renames;
    renames.push_back(written(dir / ".a.flac.part.flac", dir / "a.flac", "new a"));
    renames.push_back(written(dir / ".b.flac.part.flac", dir / "b.flac", "new b"));
    write_bytes(dir / "a.flac", text("old a"));
    if (c.err != ENOENT) write_bytes(dir / "b.flac", text("old b"));
    ScopedSysCalls restore;
    static SysCalls real;
    static std::string refused;
    static int err;
    real = sys_calls();
    refused = (dir / "b.flac").string();
    err = c.err;
    sys_calls().openat = [](int dir, const char* name, int flags, mode_t mode) {
      if ((flags & O_PATH) != 0 && refused == test::path_at(dir, name)) {
        errno = err;
        return -1;
      }
      return real.openat(dir, name, flags, mode);
    };
    UndoLists undo;
    undo.delete_list = {made(renames[0]), made(renames[1])};
    auto r = commit_files(renames, /*overwrite=*/true, undo);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(read_bytes(dir / "b.flac"), text("new b"));
      continue;
    }
    ASSERT_FALSE(r);
    const stdfs::path named = c.folder_at_fault ? dir.path() : dir / "b.flac";
    EXPECT_EQ(r.error().message(), "could not write " + named.string() + ": " + c.want);
    EXPECT_TRUE(undo.set_aside.empty());
    EXPECT_EQ(read_bytes(dir / "a.flac"), text("old a"));
    EXPECT_EQ(read_bytes(dir / "b.flac"), text("old b"));
    EXPECT_EQ(read_bytes(renames[0].temp), text("new a"));
    EXPECT_EQ(read_bytes(renames[1].temp), text("new b"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, CommitWithoutOverwrite,
    ::testing::Values(MoveCase{"no_flag_so_link_and_unlink", seam<EINVAL, 0>},
                      MoveCase{"no_flag_no_links_so_look_first", seam<EINVAL, EPERM>},
                      MoveCase{"old_kernel_fat_volume", seam<ENOSYS, EOPNOTSUPP>},
                      MoveCase{"share_shows_a_link_as_another_file", seam<EINVAL, 0, test::link_shown_as_another_file>},
                      MoveCase{"share_onto_a_disk_without_links", seam<EINVAL, EACCES>}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FileSystems, CommitWithOverwrite,
    ::testing::Values(KeepCase{"no_links_so_moved_aside", seam<0, EPERM>},
                      KeepCase{"share_shows_a_link_as_another_file", seam<EINVAL, 0, test::link_shown_as_another_file>},
                      KeepCase{"share_onto_a_disk_without_links", seam<EINVAL, EACCES>}),
    [](const auto& info) { return std::string(info.param.name); });

// EACCES from a link may only say that the share's disk keeps no links: where the folder
// may not be written at all, the step taken instead stops the commit with that answer,
// and nothing has moved.
TEST(Commit, AFolderThatMayNotBeWrittenStopsItWithItsOwnAnswer) {
  struct Case {
    const char* name;
    int rename_flag_errno;
  };
  const Case cases[] = {{"a local disk", EACCES}, {"a share without the no-replace rename", EINVAL}};
  for (const Case& c : cases) {
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (overwrite ? ", with overwrite" : ""));
      TempFolder dir;
      ScopedSysCalls restore;
      static int flag_errno;
      flag_errno = c.rename_flag_errno;
      sys_calls().renameat_noreplace = [](int, const char*, const char*) {
        errno = flag_errno;
        return -1;
      };
      sys_calls().linkat = test::link_refused_by_share;
      sys_calls().renameat = [](int, const char*, const char*) {
        errno = EACCES;
        return -1;
      };
      if (overwrite) write_bytes(dir / "a.flac", text("old"));
      std::vector<Rename> renames;
      renames.push_back(written(dir / ".a.flac.part.flac", dir / "a.flac", "new"));
      UndoLists undo;
      undo.delete_list = {made(renames[0])};
      auto r = commit_files(renames, overwrite, undo);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "could not write " + (dir / "a.flac").string() + ": Permission denied");
      EXPECT_TRUE(undo.set_aside.empty());
      EXPECT_EQ(read_bytes(renames[0].temp), text("new"));
      EXPECT_EQ(stdfs::exists(dir / "a.flac"), overwrite);
      EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()),
                overwrite ? 2 : 1);
    }
  }
}

// The old file got its second name, then the new file's move failed: the rollback drops
// the second name, and the old file never left its own.
TEST(Commit, ARollbackAfterTheSecondNameLeavesTheOldFileAsItWas) {
  TempFolder dir;
  ScopedSysCalls restore;
  sys_calls().renameat = [](int, const char*, const char*) {
    errno = EIO;
    return -1;
  };
  write_bytes(dir / "a.flac", text("old"));
  std::vector<Rename> renames;
  renames.push_back(written(dir / ".a.flac.part.flac", dir / "a.flac", "new"));
  UndoLists undo;
  undo.delete_list = {made(renames[0])};
  auto r = commit_files(renames, /*overwrite=*/true, undo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not write " + (dir / "a.flac").string() + ": Input/output error");
  ASSERT_EQ(undo.set_aside.size(), 1u);
  EXPECT_EQ(stdfs::hard_link_count(dir / "a.flac"), 2u);
  rollback(undo);
  std::vector<stdfs::path> left;
  for (const auto& e : stdfs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<stdfs::path>{"a.flac"});
  EXPECT_EQ(read_bytes(dir / "a.flac"), text("old"));
  EXPECT_EQ(stdfs::hard_link_count(dir / "a.flac"), 1u);
}

}  // namespace
}  // namespace varnalo::core::export_::detail::commit_testing

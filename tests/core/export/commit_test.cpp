// Folders, commit and rollback of an export, with the file-system calls swapped where a
// file system would refuse something.
#include "core/export/commit.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "core/export/claim.h"
#include "core/export/fs_ops.h"
#include "core/export/rollback.h"
#include "tests/core/export/export_test_util.h"
#include "tests/support/folding_mount_posix.h"
#include "tests/support/sys_faults_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_::detail {
namespace {

namespace stdfs = std::filesystem;
using testing::read_bytes;
using varnalo::test::TempFolder;
using testing::write_bytes;

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// A finished temporary file, written here with its bytes, to move onto final_path.
Rename written(const stdfs::path& temp, const stdfs::path& final_path, const std::string& bytes) {
  auto file = fs::OutFile::open(fs::NewFile(temp));
  EXPECT_TRUE(file && file->write(text(bytes)) && file->sync_and_close());
  return {temp, final_path, file->take_hold()};
}

// The temporary file of a rename, as the run records it when it makes it.
NamedFile made(const Rename& r) { return {r.written.folder(), r.written.name(), r.written.id(), r.temp}; }

// The folders a run made, by their paths.
std::vector<stdfs::path> made_paths(const UndoLists& undo) {
  std::vector<stdfs::path> paths;
  for (const MadeFolder& m : undo.created_folders) paths.push_back(m.path);
  return paths;
}

// The folder a run holds at a path, and whether it holds its lock.
const HeldFolder* held_at(const UndoLists& undo, const stdfs::path& path) {
  for (const KnownFolder& k : undo.folders) {
    if (k.path == path) return k.held.get();
  }
  return nullptr;
}
bool locked(const UndoLists& undo, const stdfs::path& path) {
  const HeldFolder* h = held_at(undo, path);
  return h != nullptr && h->lock == fs::Folder::Lock::Held;
}
// The distinct folders a run holds locked.
size_t locks(const UndoLists& undo) {
  std::vector<const HeldFolder*> held;
  for (const KnownFolder& k : undo.folders) {
    if (k.held && k.held->lock && std::find(held.begin(), held.end(), k.held.get()) == held.end()) {
      held.push_back(k.held.get());
    }
  }
  return held.size();
}

TEST(CreateFolder, RecordsOnlyWhatItCreated) {
  TempFolder dir;
  UndoLists undo;
  ASSERT_TRUE(create_folder(dir / "Artist" / "Album", undo));
  ASSERT_TRUE(create_folder(dir / "Artist" / "Album", undo));  // exists by now
  ASSERT_TRUE(create_folder(dir / "Artist" / "Other", undo));
  EXPECT_EQ(made_paths(undo),
            (std::vector<stdfs::path>{dir / "Artist", dir / "Artist" / "Album",
                                      dir / "Artist" / "Other"}));
  EXPECT_TRUE(stdfs::is_directory(dir / "Artist" / "Album"));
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
  undo.created_folders.clear();

  // A regular file where a folder belongs.
  write_bytes(dir / "file", text("x"));
  auto blocked = create_folder(dir / "file" / "Album", undo);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(),
            "could not write " + (dir / "file" / "Album").string() + ": Not a directory");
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

TEST(ClaimFolder, OneRunPerFolderHoweverItIsSpelt) {
  TempFolder dir;
  UndoLists first;
  ASSERT_TRUE(claim_folder(dir / "Album", first));
  ASSERT_TRUE(claim_folder(dir / "." / "Album", first));  // the same folder: no contention
  ASSERT_TRUE(claim_folder(dir / "Album" / ".", first));
  EXPECT_EQ(locks(first), 1u);
  EXPECT_TRUE(locked(first, dir / "Album" / "."));

  // A second run that found the folder missing and made it too is refused, and its
  // rollback leaves the folder to the run that holds it.
  UndoLists second;
  auto parent = find_folder(dir.path(), second);
  ASSERT_TRUE(parent && *parent);
  const auto album_id = core::find_no_follow(dir / "Album");
  ASSERT_TRUE(album_id && *album_id);
  second.created_folders = {{fs::SharedFolder(*parent, &(*parent)->folder), "Album", **album_id, dir / "Album"}};
  auto r = claim_folder(dir / "Album", second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportError::Kind::FolderBusy);
  EXPECT_TRUE(second.created_folders.empty());
  EXPECT_FALSE(locked(second, dir / "Album"));
  rollback(second);
  EXPECT_TRUE(stdfs::is_directory(dir / "Album"));

  first.folders.clear();  // the first run has ended
  UndoLists third;
  EXPECT_TRUE(claim_folder(dir / "Album", third));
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

TEST(Commit, NeverMovesAFileThatTookThePlaceOfTheOneWritten) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "with overwrite" : "without overwrite");
    TempFolder dir;
    std::vector<Rename> renames;
    renames.push_back(written(dir / ".a.flac.part.flac", dir / "a.flac", "ours"));
    stdfs::remove(renames[0].temp);
    write_bytes(renames[0].temp, text("a stranger's"));
    UndoLists undo;
    auto r = commit_files(renames, overwrite, undo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "could not write " + (dir / "a.flac").string() +
                                       ": its temporary file was replaced by another program");
    EXPECT_FALSE(stdfs::exists(dir / "a.flac"));
    EXPECT_EQ(read_bytes(renames[0].temp), text("a stranger's"));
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

// How the file system answers a no-replace rename and a hard link.
struct MoveCase {
  const char* name;
  int rename_flag_errno;  // 0: offered
  int link_errno;         // 0: offered
  int (*link)(int, const char*, const char*) = nullptr;  // what the link does where set
};

// Failure lines name the case rather than dump its bytes.
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class CommitWithoutOverwrite : public ::testing::TestWithParam<MoveCase> {};

TEST_P(CommitWithoutOverwrite, NeverReplacesATargetThatAppeared) {
  const MoveCase& c = GetParam();
  TempFolder dir;
  ScopedSysCalls restore;
  static int flag_errno, link_errno;
  flag_errno = c.rename_flag_errno;
  link_errno = c.link_errno;
  if (flag_errno != 0) {
    sys_calls().renameat_noreplace = [](int, const char*, const char*) {
      errno = flag_errno;
      return -1;
    };
  }
  if (link_errno != 0) {
    sys_calls().linkat = [](int, const char*, const char*) {
      errno = link_errno;
      return -1;
    };
  }
  if (c.link != nullptr) sys_calls().linkat = c.link;
  std::vector<Rename> renames;
  renames.push_back(written(dir / ".a.flac.part.flac", dir / "a.flac", "new a"));
  renames.push_back(written(dir / ".b.flac.part.flac", dir / "b.flac", "new b"));
  write_bytes(dir / "b.flac", text("someone else's b"));  // appeared during the write pass
  UndoLists undo;
  undo.delete_list = {made(renames[0]), made(renames[1])};
  auto r = commit_files(renames, /*overwrite=*/false, undo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not write " + (dir / "b.flac").string() + ": File exists");
  EXPECT_TRUE(undo.set_aside.empty());
  EXPECT_EQ(read_bytes(dir / "a.flac"), text("new a"));
  EXPECT_TRUE(std::any_of(undo.delete_list.begin(), undo.delete_list.end(), [&](const NamedFile& f) {
    return f.path == dir / "a.flac" && core::names_file(dir / "a.flac", f.file).value_or(false);
  }));
  rollback(undo);
  EXPECT_FALSE(stdfs::exists(dir / "a.flac"));
  EXPECT_FALSE(stdfs::exists(dir / ".a.flac.part.flac"));
  EXPECT_FALSE(stdfs::exists(dir / ".b.flac.part.flac"));
  EXPECT_EQ(read_bytes(dir / "b.flac"), text("someone else's b"));
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, CommitWithoutOverwrite,
    ::testing::Values(MoveCase{"no_replace_rename", 0, 0},
                      MoveCase{"no_flag_so_link_and_unlink", EINVAL, 0},
                      MoveCase{"no_flag_no_links_so_look_first", EINVAL, EPERM},
                      MoveCase{"old_kernel_fat_volume", ENOSYS, EOPNOTSUPP},
                      MoveCase{"share_shows_a_link_as_another_file", EINVAL, 0, test::link_shown_as_another_file},
                      MoveCase{"share_onto_a_disk_without_links", EINVAL, EACCES}),
    [](const auto& info) { return std::string(info.param.name); });

// How an old file is kept until the commit has succeeded.
struct KeepCase {
  const char* name;
  int link_errno;  // 0: the file system keeps hard links
  int (*link)(int, const char*, const char*) = nullptr;  // what the link does where set
  int rename_flag_errno = 0;  // 0: a no-replace rename is offered
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class CommitWithOverwrite : public ::testing::TestWithParam<KeepCase> {
 protected:
  void SetUp() override {
    static int link_errno;
    link_errno = GetParam().link_errno;
    if (link_errno != 0) {
      sys_calls().linkat = [](int, const char*, const char*) {
        errno = link_errno;
        return -1;
      };
    }
    if (GetParam().link != nullptr) sys_calls().linkat = GetParam().link;
    static int flag_errno;
    flag_errno = GetParam().rename_flag_errno;
    if (flag_errno != 0) {
      sys_calls().renameat_noreplace = [](int, const char*, const char*) {
        errno = flag_errno;
        return -1;
      };
    }
  }
  ScopedSysCalls restore_;
  TempFolder dir_;
};

TEST_P(CommitWithOverwrite, KeepsTheOldFileThenRestoresWhenALaterMoveFails) {
  write_bytes(dir_ / "03 Song.flac", text("old song"));
  std::vector<Rename> renames;
  renames.push_back(written(dir_ / ".03 Song.flac.part.flac", dir_ / "03 Song.flac", "new song"));
  renames.push_back(written(dir_ / ".04 Next.flac.part.flac", dir_ / "04 Next.flac", "new next"));
  stdfs::create_directory(dir_ / "04 Next.flac");  // a folder is never replaced
  UndoLists undo;
  undo.delete_list = {made(renames[0]), made(renames[1])};
  auto r = commit_files(renames, /*overwrite=*/true, undo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, dir_ / "04 Next.flac");
  ASSERT_EQ(undo.set_aside.size(), 1u);
  EXPECT_EQ(undo.set_aside[0].aside_path, dir_ / ".03 Song.flac.old.part");
  EXPECT_EQ(read_bytes(dir_ / ".03 Song.flac.old.part"), text("old song"));
  EXPECT_EQ(read_bytes(dir_ / "03 Song.flac"), text("new song"));

  rollback(undo);
  EXPECT_EQ(read_bytes(dir_ / "03 Song.flac"), text("old song"));
  EXPECT_TRUE(stdfs::is_directory(dir_ / "04 Next.flac"));
  std::vector<stdfs::path> left;
  for (const auto& e : stdfs::directory_iterator(dir_.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<stdfs::path>{"03 Song.flac", "04 Next.flac"}));
}

TEST_P(CommitWithOverwrite, SuccessReplacesAndDeletesTheOldFiles) {
  write_bytes(dir_ / "a.flac", text("old"));
  std::vector<Rename> renames;
  renames.push_back(written(dir_ / ".a.flac.part.flac", dir_ / "a.flac", "new"));
  UndoLists undo;
  undo.delete_list = {made(renames[0])};
  ASSERT_TRUE(commit_files(renames, /*overwrite=*/true, undo));
  delete_set_aside(undo);
  EXPECT_EQ(read_bytes(dir_ / "a.flac"), text("new"));
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_.path()), stdfs::directory_iterator()), 1);
}

// Copies kept by interrupted runs fill every set-aside name: the run stops before it
// moves anything, naming them, and each copy stays as it was.
TEST_P(CommitWithOverwrite, EverySetAsideNameTakenIsNamedAndNothingMoves) {
  write_bytes(dir_ / "a.flac", text("old"));
  const std::vector<std::string> hidden = {".a.flac.old.part", ".a.flac.old.1.part",
                                           ".a.flac.old.2.part", ".a.flac.old.3.part"};
  for (const std::string& name : hidden) write_bytes(dir_ / name, text("kept " + name));
  std::vector<Rename> renames;
  renames.push_back(written(dir_ / ".a.flac.part.flac", dir_ / "a.flac", "new"));
  UndoLists undo;
  undo.delete_list = {made(renames[0])};
  auto r = commit_files(renames, /*overwrite=*/true, undo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "could not write " + (dir_ / "a.flac").string() +
                ": its old copy can't be kept until the new one is in place: the hidden names "
                "for it are all taken (.a.flac.old.part, .a.flac.old.1.part, .a.flac.old.2.part, "
                ".a.flac.old.3.part), by copies interrupted exports kept; move away those you "
                "want, remove the rest and run again");
  rollback(undo);
  EXPECT_EQ(read_bytes(dir_ / "a.flac"), text("old"));
  for (const std::string& name : hidden) EXPECT_EQ(read_bytes(dir_ / name), text("kept " + name));
  EXPECT_FALSE(stdfs::exists(dir_ / ".a.flac.part.flac"));
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, CommitWithOverwrite,
    ::testing::Values(KeepCase{"linked_under_a_set_aside_name", 0},
                      KeepCase{"no_links_so_moved_aside", EPERM},
                      KeepCase{"share_shows_a_link_as_another_file", 0, test::link_shown_as_another_file, EINVAL},
                      KeepCase{"share_onto_a_disk_without_links", EACCES, nullptr, EINVAL}),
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

TEST(Rollback, RemovesOnlyEmptyCreatedFoldersInnermostFirst) {
  TempFolder dir;
  UndoLists undo;
  ASSERT_TRUE(create_folder(dir / "Artist" / "Album", undo));
  ASSERT_TRUE(create_folder(dir / "Keep" / "Inner", undo));
  const Rename t = written(dir / "Artist" / "Album" / ".t.flac.part.flac",
                          dir / "Artist" / "Album" / "t.flac", "x");
  write_bytes(dir / "Keep" / "someone.txt", text("y"));  // appeared meanwhile
  undo.delete_list = {made(t)};
  rollback(undo);
  EXPECT_FALSE(stdfs::exists(dir / "Artist"));
  EXPECT_FALSE(stdfs::exists(dir / "Keep" / "Inner"));
  EXPECT_EQ(read_bytes(dir / "Keep" / "someone.txt"), text("y"));
}

}  // namespace
}  // namespace varnalo::core::export_::detail

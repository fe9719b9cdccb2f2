// Folders, commit and rollback of an export, on the file system the tests run on; the
// answers other file systems give are put into the system-call seam in
// commit_posix_test.cpp, and Windows' own ways are in commit_windows_test.cpp.
#include "core/export/commit.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/export/claim.h"
#include "core/export/fs_ops.h"
#include "core/export/rollback.h"
#include "tests/core/export/commit_cases.h"
#include "tests/core/export/track_files.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_::detail::commit_testing {
namespace {

using track_files::read_bytes;
using track_files::write_bytes;
using varnalo::test::TempFolder;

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

TEST(CreateFolder, ARegularFileWhereAFolderBelongsIsNamed) {
  TempFolder dir;
  UndoLists undo;
  write_bytes(dir / "file", text("x"));
  auto blocked = create_folder(dir / "file" / "Album", undo);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(),
            "could not write " + path_text(dir / "file" / "Album") + ": Not a directory");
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

TEST(Commit, NeverMovesAFileThatTookThePlaceOfTheOneWritten) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "with overwrite" : "without overwrite");
    TempFolder dir;
    std::vector<Rename> renames;
    renames.push_back(written(dir / ".a.flac.part.flac", dir / "a.flac", "ours"));
    stdfs::rename(renames[0].temp, dir / "moved away");
    write_bytes(renames[0].temp, text("a stranger's"));
    UndoLists undo;
    auto r = commit_files(renames, overwrite, undo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "could not write " + path_text(dir / "a.flac") +
                                       ": its temporary file was replaced by another program");
    EXPECT_FALSE(stdfs::exists(dir / "a.flac"));
    EXPECT_EQ(read_bytes(renames[0].temp), text("a stranger's"));
  }
}

TEST_P(CommitWithoutOverwrite, NeverReplacesATargetThatAppeared) {
  const MoveCase& c = GetParam();
  TempFolder dir;
  const std::shared_ptr<void> answers = c.answers != nullptr ? c.answers() : nullptr;
  std::vector<Rename> renames;
  renames.push_back(written(dir / ".a.flac.part.flac", dir / "a.flac", "new a"));
  renames.push_back(written(dir / ".b.flac.part.flac", dir / "b.flac", "new b"));
  write_bytes(dir / "b.flac", text("someone else's b"));  // appeared during the write pass
  UndoLists undo;
  undo.delete_list = {made(renames[0]), made(renames[1])};
  auto r = commit_files(renames, /*overwrite=*/false, undo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not write " + path_text(dir / "b.flac") + ": File exists");
  EXPECT_TRUE(undo.set_aside.empty());
  EXPECT_EQ(read_bytes(dir / "a.flac"), text("new a"));
  EXPECT_TRUE(std::any_of(undo.delete_list.begin(), undo.delete_list.end(), [&](const NamedFile& f) {
    return f.path == dir / "a.flac" && core::names_file(dir / "a.flac", f.file).value_or(false);
  }));
  renames.clear();  // the run's files are closed, as they are once the commit has failed
  rollback(undo);
  EXPECT_FALSE(stdfs::exists(dir / "a.flac"));
  EXPECT_FALSE(stdfs::exists(dir / ".a.flac.part.flac"));
  EXPECT_FALSE(stdfs::exists(dir / ".b.flac.part.flac"));
  EXPECT_EQ(read_bytes(dir / "b.flac"), text("someone else's b"));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CommitWithoutOverwrite, ::testing::Values(MoveCase{"no_replace_rename"}),
                         [](const auto& info) { return std::string(info.param.name); });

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

  renames.clear();  // the run's files are closed, as they are once the commit has failed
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
  // The run's files are closed, as they are once it has ended: where a file removed while
  // open keeps its name until then (Windows without POSIX semantics), it goes now.
  renames.clear();
  undo.pins.clear();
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
            "could not write " + path_text(dir_ / "a.flac") +
                ": its old copy can't be kept until the new one is in place: the hidden names "
                "for it are all taken (.a.flac.old.part, .a.flac.old.1.part, .a.flac.old.2.part, "
                ".a.flac.old.3.part), by copies interrupted exports kept; move away those you "
                "want, remove the rest and run again");
  renames.clear();  // the run's files are closed, as they are once the commit has failed
  rollback(undo);
  EXPECT_EQ(read_bytes(dir_ / "a.flac"), text("old"));
  for (const std::string& name : hidden) EXPECT_EQ(read_bytes(dir_ / name), text("kept " + name));
  EXPECT_FALSE(stdfs::exists(dir_ / ".a.flac.part.flac"));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CommitWithOverwrite,
                         ::testing::Values(KeepCase{"linked_under_a_set_aside_name"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rollback, RemovesOnlyEmptyCreatedFoldersInnermostFirst) {
  if (track_files::removal_waits_for_close()) {
    GTEST_SKIP() << "Wine keeps a folder removed while it is open until it is closed, and a rollback "
                    "removes the folders it holds";
  }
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
}  // namespace varnalo::core::export_::detail::commit_testing

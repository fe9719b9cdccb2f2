// The commit on Windows: an old track another program has open (a player) is waited for and
// then said to be in use, with nothing lost; one run per folder as the volume folds letter
// case; and where the volume keeps no hard links (FAT, exFAT) the old file moved aside.
#include "core/export/commit.h"

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/export/claim.h"
#include "core/export/rollback.h"
#include "tests/core/export/commit_cases.h"
#include "tests/core/export/track_files.h"
#include "tests/support/held_by_another_windows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace varnalo::core::export_::detail::commit_testing {
namespace {

using track_files::read_bytes;
using track_files::write_bytes;
using varnalo::test::TempFolder;

// A file as another program holds it open: sharing reading only, as a player does, so
// that no one may write, rename, replace or remove it meanwhile.
using varnalo::test::HeldByAnother;

// The commit waits a while for the program to let go of the old track; where it keeps
// it open, the run stops saying so, the old track stays as it was, and a second name the
// rollback could not take from it is named (where the volume replaces open files, the old
// track gets one before it is replaced; elsewhere it can't even be moved aside).
TEST(WindowsCommit, AnOldTrackAnotherProgramHasOpenIsWaitedForThenSaidToBeInUse) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> let_go_after;  // none: kept open
  };
  const Case cases[] = {
      {"the program lets go while the commit waits", std::chrono::milliseconds(300)},
      {"the program keeps it open", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    write_bytes(dir / "a.flac", text("old"));
    std::vector<Rename> renames;
    renames.push_back(written(dir / ".a.flac.part.flac", dir / "a.flac", "new"));
    UndoLists undo;
    undo.delete_list = {made(renames[0])};
    HeldByAnother player(dir / "a.flac");
    ASSERT_TRUE(player.held());
    std::jthread letting_go;
    if (c.let_go_after) {
      letting_go = std::jthread([&player, after = *c.let_go_after] {
        std::this_thread::sleep_for(after);
        player.let_go();
      });
    }
    const bool links_first = renames[0].written.folder()->replaces_open_files();
    auto r = commit_files(renames, /*overwrite=*/true, undo);
    if (letting_go.joinable()) letting_go.join();
    renames.clear();  // the run's files are closed, as they are once the commit has ended
    if (c.let_go_after) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(read_bytes(dir / "a.flac"), text("new"));
      EXPECT_TRUE(delete_set_aside(undo).not_removed.empty());
      undo.pins.clear();  // and the old track, removed while held, leaves its name
      EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 1);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "could not write " + path_text(dir / "a.flac") +
                                       ": another program has it open; close that program and try again");
    const LeftBehind left = rollback(undo);
    const std::vector<stdfs::path> second_name = {dir / ".a.flac.old.part"};
    EXPECT_EQ(left.not_removed, links_first ? second_name : std::vector<stdfs::path>{});
    player.let_go();
    EXPECT_EQ(read_bytes(dir / "a.flac"), text("old"));
    EXPECT_FALSE(stdfs::exists(dir / ".a.flac.part.flac"));
  }
}

// A volume folds letter case by its own table: a run into another spelling of a held folder
// is refused as busy; names the table keeps apart are two folders, each locked by its run.
TEST(WindowsClaimFolder, OneRunPerFolderAsTheVolumeFoldsCase) {
  struct Case {
    const char* name;
    std::string held;   // the folder the first run holds
    std::string given;  // the second run's
    bool busy;
  };
  const Case cases[] = {
      {"capitals", "album", "ALBUM", true},
      {"accented capitals", "\u00e9t\u00e9", "\u00c9T\u00c9", true},
      {"Greek capitals", "\u03bf\u03b4\u03bf\u03c3", "\u039f\u0394\u039f\u03a3", true},
      {"a letter with and without its accent", "ete", "\u00e9t\u00e9", false},
      {"sharp s, which no table makes two letters", "stra\u00dfe", "STRASSE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    UndoLists first;
    ASSERT_TRUE(claim_folder(dir / "race" / text_path(c.held), first));
    UndoLists second;
    auto r = claim_folder(dir / "race" / text_path(c.given), second);
    if (c.busy) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ExportError::Kind::FolderBusy);
      EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "race"), stdfs::directory_iterator()), 1);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(locked(second, dir / "race" / text_path(c.given)));
      EXPECT_TRUE(locked(first, dir / "race" / text_path(c.held)));
    }
  }
}

// A fixed drive or stick whose file system keeps no hard links, where this process may
// make a folder; none when there is no such volume.
std::optional<stdfs::path> volume_without_links() {
  wchar_t drives[512];
  const DWORD length = GetLogicalDriveStringsW(512, drives);
  for (const wchar_t* drive = drives; length > 0 && length < 512 && *drive != L'\0'; drive += wcslen(drive) + 1) {
    const UINT type = GetDriveTypeW(drive);
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
    DWORD flags = 0;
    if (!GetVolumeInformationW(drive, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) continue;
    if ((flags & (FILE_SUPPORTS_HARD_LINKS | FILE_READ_ONLY_VOLUME)) != 0) continue;
    const stdfs::path probe = stdfs::path(drive) / "varnalo-links-probe";
    std::error_code err;
    if (!stdfs::create_directory(probe, err)) continue;
    stdfs::remove(probe, err);
    return stdfs::path(drive);
  }
  return std::nullopt;
}

// Without hard links the old file is moved aside before the new one goes in: it is put
// back when a later move fails, and goes once the run has succeeded.
TEST(WindowsCommit, WhereTheVolumeKeepsNoLinksTheOldFileIsMovedAside) {
  if (test::under_wine()) GTEST_SKIP() << "Wine's drives are Linux folders, which keep hard links";
  const std::optional<stdfs::path> volume = volume_without_links();
  if (!volume) GTEST_SKIP() << "no volume without hard links (FAT, exFAT) this process may write on";
  for (const bool later_fails : {false, true}) {
    SCOPED_TRACE(later_fails ? "a later move fails" : "every move succeeds");
    TempFolder dir(*volume);
    write_bytes(dir / "a.flac", text("old"));
    std::vector<Rename> renames;
    renames.push_back(written(dir / ".a.flac.part.flac", dir / "a.flac", "new"));
    renames.push_back(written(dir / ".b.flac.part.flac", dir / "b.flac", "new b"));
    if (later_fails) stdfs::create_directory(dir / "b.flac");  // a folder is never replaced
    UndoLists undo;
    undo.delete_list = {made(renames[0]), made(renames[1])};
    auto r = commit_files(renames, /*overwrite=*/true, undo);
    renames.clear();  // the run's files are closed, as they are once the commit has ended
    ASSERT_EQ(undo.set_aside.size(), 1u);
    if (later_fails) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().path, dir / "b.flac");
      EXPECT_EQ(read_bytes(dir / ".a.flac.old.part"), text("old"));
      EXPECT_TRUE(rollback(undo).not_removed.empty());
      EXPECT_EQ(read_bytes(dir / "a.flac"), text("old"));
      EXPECT_FALSE(stdfs::exists(dir / ".a.flac.old.part"));
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(delete_set_aside(undo).not_removed.empty());
      EXPECT_EQ(read_bytes(dir / "a.flac"), text("new"));
      EXPECT_FALSE(stdfs::exists(dir / ".a.flac.old.part"));
    }
  }
}

}  // namespace
}  // namespace varnalo::core::export_::detail::commit_testing

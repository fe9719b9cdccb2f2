// The open folder on Windows: steps made in the folder that was opened whatever its name
// does meanwhile, a lock another run can't take and no one can move away, a file another
// program holds waited for and then said to be in use, new files that are the owner's
// alone, and the spelling the folder's listing holds.
#include "core/base/folder.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/fd.h"
#include "core/base/file_access.h"
#include "core/base/file_io.h"
#include "core/base/replace_file.h"
#include "core/base/same_file.h"
#include "core/base/system_windows.h"
#include "tests/core/base/file_layer_windows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace varnalo::core {
namespace {

using test::HeldByAnother;
using test::let_in;
using test::TempFolder;
using test::write_file;

// Drives a Folder against the real file system inside temporary folders. Plain paths play the
// outside world: they move the folder, put files in it and read the result, while the steps under
// test go through the open Folder. The sharing test runs its cases on threads of their own, with
// one folder and one holder for each, because a refused step takes seconds to give up. Failures
// come back as std::expected values, so the tests assert on those before they look at what is on
// disk.
TEST(WindowsFolder, StepsAreMadeInTheFolderOpenedWhereverItsNameHasGone) {
  if (test::under_wine()) GTEST_SKIP() << "Wine's server finds an open folder by the name it was opened under";
  TempFolder tmp;
  std::filesystem::create_directory(tmp / "out");
  auto folder = Folder::open(tmp / "out");
  ASSERT_TRUE(folder) << folder.error().message();
  std::filesystem::rename(tmp / "out", tmp / "moved");
  std::filesystem::create_directory(tmp / "out");  // a stranger's folder under the old name

  auto made = folder->create_file("track.flac", 0644);
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_TRUE(write_all(made->get(), "bytes"));
  // Closes the new file first, so that the test's own handle can't stand in the way of the rename.
  made->reset();
  const auto moved = folder->rename_noreplace("track.flac", "final.flac");
  ASSERT_TRUE(moved) << moved.error().message();
  const auto linked = folder->link("final.flac", "second.flac");
  ASSERT_TRUE(linked) << linked.error().message();

  // Both names must show under the folder's new name, since the link adds a name and leaves
  // final.flac in place. The stranger's folder staying empty proves that no step looked the old
  // path up again.
  EXPECT_TRUE(std::filesystem::exists(tmp / "moved" / "final.flac"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "moved" / "second.flac"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "out"));
}

// Two Folder objects on one directory stand for two runs: the lock belongs to the Folder that took
// it, so the conflict shows even within one process.
TEST(WindowsFolder, ALockedFolderIsBusyForAnotherRunAndCannotBeMoved) {
  TempFolder tmp;
  std::filesystem::create_directory(tmp / "out");
  auto first = Folder::open(tmp / "out");
  auto second = Folder::open(tmp / "out");
  ASSERT_TRUE(first && second);
  auto lock = first->lock();
  ASSERT_TRUE(lock) << lock.error().message();
  // A lock taken by someone else is an answer and not an error, so the result is checked twice:
  // first for failure, then for Held or Busy.
  ASSERT_EQ(*lock, Folder::Lock::Held);

  auto other = second->lock();
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, Folder::Lock::Busy);
  // The lock is what refuses this move, not the open handles: the test above renames a folder that
  // is open but not locked.
  EXPECT_FALSE(MoveFileW((tmp / "out").c_str(), (tmp / "elsewhere").c_str()));

  // Steps in the locked folder are not held up by the lock.
  std::filesystem::create_directory(tmp / "out" / "inner");
  ASSERT_TRUE(first->remove_folder("inner"));

  // The Folder that was told Busy can ask again after this, without being reopened.
  first->unlock();
  auto after = second->lock();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, Folder::Lock::Held);
}

// Drops the opened file and keeps just success or the error, so that steps which open a file fit
// the same Step signature as those that return nothing.
std::expected<void, std::error_code> done_or_why(std::expected<OwnedFd, std::error_code> opened) {
  if (!opened) return std::unexpected(opened.error());
  return {};
}

TEST(WindowsFolder, AFileAnotherProgramHoldsIsWaitedForThenSaidToBeInUse) {
  TempFolder tmp;
  write_file(tmp / "old.flac", "old");
  write_file(tmp / "new.flac", "new");
  auto folder = Folder::open(tmp.path());
  ASSERT_TRUE(folder);

  {
    HeldByAnother player(tmp / "old.flac");
    ASSERT_TRUE(player.held());
    // Lets go after 300 ms, well inside the two seconds or more that a step waits below, so the
    // rename has to succeed by waiting and not at its first try.
    std::thread closes([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      player.let_go();
    });
    const auto replaced = folder->rename("new.flac", "old.flac");
    // Joined before the assertion, which returns from the test on failure: destroying a thread
    // that is still joinable ends the whole process, and the thread uses player by reference.
    closes.join();
    ASSERT_TRUE(replaced) << replaced.error().message();
  }

  // Each step on a file (or folder) held open, in a folder of its own: a player shares
  // reading, an editor that locks its file shares nothing.
  using Step = std::function<std::expected<void, std::error_code>(const Folder&)>;
  struct Case {
    const char* name;
    const char* held;  // "old.flac" holds "old"; "side" is an empty folder
    // What the holder lets others do meanwhile; 0 refuses even readers.
    DWORD share;
    Step step;
  };
  // The share mode is chosen so that the step itself is what clashes. FILE_SHARE_READ lets others
  // read but not write, rename or delete, so the reading cases need 0 to be refused, and the
  // folder case withholds nothing but deletion.
  const Case cases[] = {
      {"a rename over it", "old.flac", FILE_SHARE_READ, [](const Folder& f) { return f.rename("newer.flac", "old.flac"); }},
      {"its removal", "old.flac", FILE_SHARE_READ, [](const Folder& f) { return f.remove("old.flac"); }},
      {"emptying it", "old.flac", FILE_SHARE_READ,
       [](const Folder& f) { return done_or_why(f.create_or_empty("old.flac", 0644)); }},
      {"reading it", "old.flac", 0, [](const Folder& f) { return done_or_why(f.open_file("old.flac", FollowLinks::No)); }},
      {"reading it by its path", "old.flac", 0,
       [](const Folder& f) -> std::expected<void, std::error_code> {
         auto read = read_whole_file(f / "old.flac", 100);
         if (!read) return std::unexpected(read.error());
         return {};
       }},
      {"writing it in place", "old.flac", FILE_SHARE_READ,
       [](const Folder& f) { return write_file_in_place(f / "old.flac", "newer"); }},
      {"replacing it", "old.flac", FILE_SHARE_READ,
       [](const Folder& f) { return replace_file(f / "old.flac", "newer", ReplaceOptions{}); }},
      {"removing the folder it is", "side", FILE_SHARE_READ | FILE_SHARE_WRITE,
       [](const Folder& f) { return f.remove_folder("side"); }},
  };
  // Each waits for a while: all at once.
  struct Outcome {
    std::expected<void, std::error_code> done;
    std::chrono::steady_clock::duration took;
  };
  // The order of these three matters when an assertion leaves early: they are destroyed in
  // reverse, and a future from std::async waits for its task, so the tasks end before the holders
  // and folders they depend on go away.
  std::vector<std::unique_ptr<TempFolder>> folders;
  std::vector<std::unique_ptr<HeldByAnother>> holders;
  std::vector<std::future<Outcome>> outcomes;
  for (const Case& c : cases) {
    // Held by pointer so that the TempFolder stays put when the vector grows; the task started
    // below keeps a reference to it.
    folders.push_back(std::make_unique<TempFolder>());
    const TempFolder& dir = *folders.back();
    write_file(dir / "old.flac", "old");
    write_file(dir / "newer.flac", "newer");
    std::filesystem::create_directory(dir / "side");
    // The file is held before the task starts, so the step can't slip in ahead of the holder.
    holders.push_back(std::make_unique<HeldByAnother>(dir / c.held, c.share));
    outcomes.push_back(std::async(std::launch::async, [&dir, step = c.step] {
      const auto start = std::chrono::steady_clock::now();
      auto opened = Folder::open(dir.path());
      // A folder that won't open is reported with a duration of zero, which the two-second check
      // below turns down.
      if (!opened) return Outcome{std::unexpected(opened.error()), {}};
      auto done = step(*opened);
      return Outcome{std::move(done), std::chrono::steady_clock::now() - start};
    }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const TempFolder& dir = *folders[i];
    ASSERT_TRUE(holders[i]->held());
    const Outcome outcome = outcomes[i].get();
    ASSERT_FALSE(outcome.done);
    EXPECT_EQ(outcome.done.error().message(), "another program has it open; close that program and try again");
    // Just a lower bound: a slow machine may take longer without failing the test.
    EXPECT_GE(outcome.took, std::chrono::seconds(2)) << "waited for the other program a while";
    // Has to come before the files are read back, as a holder that shares nothing would block the
    // test's own reading too.
    holders[i]->let_go();
    EXPECT_EQ(test::read_file(dir / "old.flac"), "old");
    EXPECT_EQ(test::read_file(dir / "newer.flac"), "newer");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "side"));
    auto left = Folder::open(dir.path());
    ASSERT_TRUE(left);
    // Compared as a whole and in order, so one extra entry is enough to fail.
    EXPECT_EQ(left->list(), (std::vector<std::string>{"newer.flac", "old.flac", "side"})) << "no temporary left";
  }
}

TEST(WindowsFolder, ANewFileIsTheOwnersAloneUntilItTakesWhatItsFolderHandsDown) {
  TempFolder tmp;
  auto folder = Folder::open(tmp.path());
  ASSERT_TRUE(folder);
  auto made = folder->create_file("part", 0600);
  ASSERT_TRUE(made) << made.error().message();
  const std::wstring owner = test::own_sid();
  const std::wstring& local_system = test::kLocalSystem;
  // let_in gives the accounts the file admits as SID strings, compared here as text with the
  // owner's and the system account's.
  for (const std::wstring& who : let_in(made->get())) {
    EXPECT_TRUE(who == owner || who == local_system) << "let in: " << utf8_text(who);
  }

  ASSERT_TRUE(take_folder_access(made->get()));
  const std::vector<std::wstring> after = let_in(made->get());
  // One account beyond those two is enough. This relies on the temporary folder having an entry
  // for such an account to hand down.
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const std::wstring& who) {
    return who != owner && who != local_system;
  })) << "the folder's readers are let in again";
}

// Windows folds letter case by the volume's own table: a name given in other letters
// opens what the listing spells otherwise, and is answered as the listing spells it.
TEST(WindowsFolder, ANameIsAnsweredAsTheListingSpellsIt) {
  TempFolder tmp;
  std::filesystem::create_directories(tmp / "Side A" / "Inner");
  write_file(tmp / "Track.flac", "side a");
  // Goes through text_path because std::filesystem::path on Windows reads a plain narrow string in
  // the system's code page.
  write_file(tmp / text_path("Caf\u00e9.flac"), "caf\u00e9");
  struct Case {
    const char* name;
    std::string given;
    std::optional<std::string> want;  // absent: nothing stands there
  };
  const Case cases[] = {
      {"a folder", "SIDE a", "Side A"},
      {"a file", "track.FLAC", "Track.flac"},
      {"a name outside ASCII", "CAF\u00c9.flac", "Caf\u00e9.flac"},
      {"as listed", "Track.flac", "Track.flac"},
      {"nothing like it", "Side B", std::nullopt},
  };
  auto folder = Folder::open(tmp.path());
  ASSERT_TRUE(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listed = listed_name(tmp.path(), c.given);
    ASSERT_TRUE(listed) << listed.error().message();
    // A name that isn't there is a success holding an empty optional, so "Side B" compares equal
    // to nullopt and gives no error.
    EXPECT_EQ(*listed, c.want);
    // The open folder answers alike, and a look through the given spelling finds that file.
    EXPECT_EQ(listed_name(*folder, c.given).value_or(std::nullopt), c.want);
    if (!c.want) continue;
    const auto given = folder->look(c.given, Follow::No);
    const auto spelt = folder->look(*c.want, Follow::No);
    ASSERT_TRUE(given && *given && spelt && *spelt);
    // Equal ids show that both spellings reach one and the same file.
    EXPECT_EQ((*given)->id, (*spelt)->id);
  }

  // The ".." cancels "inner", which leaves "SIDE a" and "INNER"; both parts must come back
  // respelt, the parent as well as the last one.
  auto spelt = listed_spelling(tmp / "SIDE a" / "inner" / ".." / "INNER");
  ASSERT_TRUE(spelt) << spelt.error().message();
  // Path comparison keeps letter case apart even on Windows, so an unchanged "INNER" would fail
  // here.
  EXPECT_EQ(spelt->filename(), std::filesystem::path(L"Inner"));
  EXPECT_EQ(spelt->parent_path().filename(), std::filesystem::path(L"Side A"));
}

}  // namespace
}  // namespace varnalo::core

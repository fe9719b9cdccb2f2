// The open folder on Windows: steps made in the folder that was opened whatever its name
// does meanwhile, a lock another run can't take and no one can move away, a file another
// program holds waited for and then said to be in use, new files that are the owner's
// alone, and the spelling the folder's listing holds.
#include "core/base/folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/fd.h"
#include "core/base/file_access.h"
#include "core/base/same_file.h"
#include "core/base/system_windows.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace varnalo::core {
namespace {

using test::TempFolder;
using test::write_file;

// A handle on a file as another program holds it: sharing reading only, so that no one
// may write, rename or remove it while it is open.
class HeldByAnother {
 public:
  explicit HeldByAnother(const std::filesystem::path& path)
      : h_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldByAnother() { let_go(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void let_go() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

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
  made->reset();
  const auto moved = folder->rename_noreplace("track.flac", "final.flac");
  ASSERT_TRUE(moved) << moved.error().message();
  const auto linked = folder->link("final.flac", "second.flac");
  ASSERT_TRUE(linked) << linked.error().message();

  EXPECT_TRUE(std::filesystem::exists(tmp / "moved" / "final.flac"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "moved" / "second.flac"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "out"));
}

TEST(WindowsFolder, ALockedFolderIsBusyForAnotherRunAndCannotBeMoved) {
  TempFolder tmp;
  std::filesystem::create_directory(tmp / "out");
  auto first = Folder::open(tmp / "out");
  auto second = Folder::open(tmp / "out");
  ASSERT_TRUE(first && second);
  auto lock = first->lock();
  ASSERT_TRUE(lock) << lock.error().message();
  ASSERT_EQ(*lock, Folder::Lock::Held);

  auto other = second->lock();
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, Folder::Lock::Busy);
  EXPECT_FALSE(MoveFileW((tmp / "out").c_str(), (tmp / "elsewhere").c_str()));

  // Steps in the locked folder are not held up by the lock.
  std::filesystem::create_directory(tmp / "out" / "inner");
  ASSERT_TRUE(first->remove_folder("inner"));

  first->unlock();
  auto after = second->lock();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, Folder::Lock::Held);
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
    std::thread closes([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      player.let_go();
    });
    const auto replaced = folder->rename("new.flac", "old.flac");
    closes.join();
    ASSERT_TRUE(replaced) << replaced.error().message();
  }

  write_file(tmp / "newer.flac", "newer");
  HeldByAnother player(tmp / "old.flac");
  ASSERT_TRUE(player.held());
  const auto refused = folder->rename("newer.flac", "old.flac");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "another program has it open; close that program and try again");
  EXPECT_TRUE(std::filesystem::exists(tmp / "newer.flac"));
}

// Whom a file's DACL lets in, as SDDL's short names or string SIDs.
std::vector<std::wstring> let_in(int fd) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetSecurityInfo(handle_of(fd), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::vector<std::wstring> who;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || allowed->Mask == 0) continue;
    LPWSTR sid = nullptr;
    if (ConvertSidToStringSidW(&allowed->SidStart, &sid)) {
      who.emplace_back(sid);
      LocalFree(sid);
    }
  }
  LocalFree(descriptor);
  return who;
}

std::wstring own_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  LPWSTR sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
  std::wstring text = sid;
  LocalFree(sid);
  return text;
}

TEST(WindowsFolder, ANewFileIsTheOwnersAloneUntilItTakesWhatItsFolderHandsDown) {
  TempFolder tmp;
  auto folder = Folder::open(tmp.path());
  ASSERT_TRUE(folder);
  auto made = folder->create_file("part", 0600);
  ASSERT_TRUE(made) << made.error().message();
  const std::wstring owner = own_sid();
  const std::wstring local_system = L"S-1-5-18";  // the system itself, always let in
  for (const std::wstring& who : let_in(made->get())) {
    EXPECT_TRUE(who == owner || who == local_system) << "let in: " << utf8_text(who);
  }

  ASSERT_TRUE(take_folder_access(made->get()));
  const std::vector<std::wstring> after = let_in(made->get());
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const std::wstring& who) {
    return who != owner && who != local_system;
  })) << "the folder's readers are let in again";
}

TEST(WindowsFolder, ANameIsAnsweredAsTheListingSpellsIt) {
  TempFolder tmp;
  std::filesystem::create_directory(tmp / "Side A");
  auto listed = listed_name(tmp.path(), "SIDE a");
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_TRUE(*listed);
  EXPECT_EQ(**listed, "Side A");

  auto none = listed_name(tmp.path(), "Side B");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto spelt = listed_spelling(tmp / "SIDE a");
  ASSERT_TRUE(spelt) << spelt.error().message();
  EXPECT_EQ(spelt->filename(), std::filesystem::path(L"Side A"));
}

}  // namespace
}  // namespace varnalo::core

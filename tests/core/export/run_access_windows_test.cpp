// Who may read what the export run writes on Windows: the owner alone until a file is
// placed, then the replaced file's DACL, or what the folder hands down to a new file.
#include "core/export/run.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <mutex>

#include "tests/core/export/run_fixture_windows.h"

namespace varnalo::core::export_ {
namespace {

using namespace testing;

// A file's DACL as SDDL ("D:P(A;;FA;;;S-...)"), or what went wrong.
std::string dacl_of(const stdfs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD err = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, nullptr, nullptr, &descriptor);
  if (err != ERROR_SUCCESS) return "error " + std::to_string(err);
  LPWSTR text = nullptr;
  const bool told = ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                          DACL_SECURITY_INFORMATION, &text, nullptr);
  ::LocalFree(descriptor);
  if (!told) return "error " + std::to_string(::GetLastError());
  const std::string out = utf8_text(text);
  ::LocalFree(text);
  return out;
}

// Gives a file the DACL an SDDL string describes, protected from what its folder hands
// down; false where it can't.
bool set_dacl(const stdfs::path& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring name = path.wstring();
  const DWORD err = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  return err == ERROR_SUCCESS;
}

// The SID of the process's user, as SDDL writes it.
std::wstring user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool got = size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  LPWSTR sid = nullptr;
  if (!got || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) return {};
  std::wstring out = sid;
  ::LocalFree(sid);
  return out;
}

// Whether a file's DACL lets in only its owner and the system itself (Wine, which keeps
// unix bits, shows an owner-only file so).
bool owner_only(const stdfs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const std::wstring me = user_sid();
  bool only = dacl != nullptr;
  for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) {
      only = false;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) {
      only = false;
      break;
    }
    only = text == me || std::wstring_view(text) == L"S-1-5-18";  // the user, or SYSTEM
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return only;
}

// Every temporary file is the owner's alone from its creation: a reader who opened one
// while it is written could go on reading it whatever its access became later.
TEST_F(ExportRun, ATemporaryFileIsTheOwnersAloneWhileItIsWritten) {
  options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
  FirstWriteSink sink;
  std::map<std::string, bool> made;  // hidden file -> owner-only, as the first track is written
  // Listed through a handle that shares all, as the folder's lock asks (Wine's own listing
  // shares less).
  sink.on_first_write = [&] {
    auto folder = core::Folder::open(album());
    ASSERT_TRUE(folder) << folder.error().message();
    auto names = folder->list();
    ASSERT_TRUE(names) << names.error().message();
    for (const std::string& name : *names) made[name] = owner_only(album() / text_path(name));
  };
  auto r = export_tracks_with_progress(report_, release_, options_, sink);
  ASSERT_TRUE(r) << r.error().message();
  std::map<std::string, bool> want;
  for (const auto& [name, frames] : kAlbumTracks) want["." + name + ".part.flac"] = true;
  want[".folder.jpg.part"] = true;
  EXPECT_EQ(made, want);
}

// An --overwrite gives a replaced track or cover the old file's DACL, whoever that let in,
// not what the folder hands down; a new track gets what any new file made there gets.
TEST_F(ExportRun, OverwriteKeepsWhoMayReadAReplacedFileAndANewOneTakesItsFolders) {
  if (under_wine()) GTEST_SKIP() << "Wine keeps no DACL a program gives a file, only unix bits from its creation";
  options_.overwrite = true;
  options_.cover = discogs::CoverArt{{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, false};
  stdfs::create_directories(album());
  const std::wstring me = user_sid();
  ASSERT_FALSE(me.empty());
  struct Old {
    const char* name;
    std::wstring sddl;  // the old file's own DACL
  };
  const Old olds[] = {
      {"01 Song A1.flac", L"D:P(A;;FA;;;" + me + L")"},                  // the owner alone
      {"02 Song A2.flac", L"D:P(A;;FA;;;" + me + L")(A;;FR;;;BU)"},      // and the users of the machine
      {"folder.jpg", L"D:P(A;;FA;;;" + me + L")(A;;FR;;;WD)(A;;FR;;;SY)"},  // everyone
  };
  std::map<std::string, std::string> want;
  for (const Old& o : olds) {
    const stdfs::path file = album() / o.name;
    write_bytes(file, {'o', 'l', 'd'});
    ASSERT_TRUE(set_dacl(file, o.sddl)) << o.name;
    want[o.name] = dacl_of(file);
  }
  // What a file made now in the album folder gets.
  write_bytes(album() / "probe", {});
  const std::string fresh = dacl_of(album() / "probe");
  stdfs::remove(album() / "probe");
  for (const char* name : {"03 Song A3.flac", "04 Untitled.flac"}) want[name] = fresh;

  auto r = export_tracks(report_, release_, options_);
  ASSERT_TRUE(r) << r.error().message();
  for (const auto& [name, dacl] : want) {
    SCOPED_TRACE(name);
    EXPECT_GT(read_bytes(album() / text_path(name)).size(), 3u);
    EXPECT_EQ(dacl_of(album() / text_path(name)), dacl);
  }
}

}  // namespace
}  // namespace varnalo::core::export_

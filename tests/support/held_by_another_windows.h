// A file or folder held open as another program holds it, for the Windows tests of what
// the program does meanwhile.
#pragma once

#include <windows.h>

#include <filesystem>

namespace varnalo::test {

// A handle on a file or folder as another program holds it: by default sharing reading
// only (a player), so that no one may write, rename or remove it while it is open; with
// no sharing at all (an editor that locks its file), no one may even read it.
class HeldByAnother {
 public:
  explicit HeldByAnother(const std::filesystem::path& path, DWORD share = FILE_SHARE_READ,
                         DWORD access = GENERIC_READ)
      : h_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  HeldByAnother(const HeldByAnother&) = delete;
  HeldByAnother& operator=(const HeldByAnother&) = delete;
  ~HeldByAnother() { let_go(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  void let_go() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

}  // namespace varnalo::test

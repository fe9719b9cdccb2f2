// Windows' own error numbers as the program's error codes: where an errno says the same,
// the generic category's (so the checks shared with POSIX, std::errc::file_exists and the
// like, hold, and the texts match the Linux build's); else the system's own category,
// whose message is Windows' text.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace varnalo::core {

std::error_code windows_error(DWORD code);
// GetLastError(), so read.
std::error_code last_windows_error();

// What an NT status says, as windows_error would of the Win32 error it stands for.
std::error_code nt_error(LONG status);

// Whether a step failed because another program holds the file open in a way that refuses
// it (shares no writing or deleting, or has locked a range).
bool held_by_another(const std::error_code& err);
// What a step answers once it has waited long enough for that program: "another program has
// it open; close that program and try again".
std::error_code in_use();

// How long a step waits for another program to let go of a file it holds open (a player
// playing an old track, a virus scanner looking at a new one).
inline constexpr auto kInUseFor = std::chrono::seconds(3);

// Runs a step again while another program holds what it acts on, for a while; then says so.
template <class Step>
auto while_in_use(Step step) -> decltype(step()) {
  const auto until = std::chrono::steady_clock::now() + kInUseFor;
  for (auto wait = std::chrono::milliseconds(20);; wait = std::min(wait * 2, std::chrono::milliseconds(250))) {
    auto done = step();
    if (done || !held_by_another(done.error())) return done;
    if (std::chrono::steady_clock::now() >= until) return std::unexpected(in_use());
    std::this_thread::sleep_for(wait);
  }
}

// The HANDLE a C runtime descriptor wraps, and a descriptor made to own a HANDLE (closed
// with it; INVALID_HANDLE_VALUE where the runtime has no room: the handle is then closed).
HANDLE handle_of(int fd);
int descriptor_of(HANDLE handle);

// The form of an absolute path the wide calls take at any length: \\?\C:\... or
// \\?\UNC\server\share\...; a path is first read as the calls without the prefix read it
// (made absolute, "." and ".." taken out), for the prefix takes each name as it is.
std::wstring long_path(const std::filesystem::path& path);

// A new file's security that lets its owner, the user running the program, alone in:
// a protected DACL of one entry. The attributes live as long as this does.
class OwnerOnly {
 public:
  static std::expected<OwnerOnly, std::error_code> make();
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  OwnerOnly(OwnerOnly&& other) noexcept;
  OwnerOnly& operator=(OwnerOnly&&) = delete;
  ~OwnerOnly();

 private:
  OwnerOnly() = default;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// UTF-8 (the program's text) as UTF-16 for the wide calls, and back; a path's own text is
// path_text's.
std::wstring wide_text(std::string_view utf8);
std::string utf8_text(std::wstring_view wide);

}  // namespace varnalo::core

// Helpers of the export tests that build for Windows too: file bytes, small source
// recordings and the jobs that read them, and the command-line checkers (flac, metaflac,
// sox, ffprobe, md5sum) that read back what was written. The checkers are the build
// machine's own programs run through its shell: under Wine the Linux ones, started through
// Wine's Z: drive; on Windows itself their Windows builds, through cmd.exe.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/export/records.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/installed.h"
#include "tests/support/shell.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace varnalo::core::export_::track_files {

namespace stdfs = std::filesystem;

#ifdef _WIN32
namespace detail {
// A file opened as the export's own files are, sharing everything: the C runtime's streams
// let no one delete a file they have open, so they can't open one the export holds.
inline HANDLE open_shared(const stdfs::path& p, DWORD access, DWORD disposition) {
  return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace detail
#endif

// The file's bytes; none where it can't be read.
inline std::vector<uint8_t> read_bytes(const stdfs::path& p) {
#ifdef _WIN32
  std::vector<uint8_t> bytes;
  const HANDLE h = detail::open_shared(p, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  uint8_t chunk[65536];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  CloseHandle(h);
  return bytes;
#else
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
#endif
}

// Replaces the file's bytes, or makes it.
inline void write_bytes(const stdfs::path& p, const std::vector<uint8_t>& bytes) {
#ifdef _WIN32
  const HANDLE h = detail::open_shared(p, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "could not write " << path_text(p) << ": error " << GetLastError();
  DWORD wrote = 0;
  const bool done = bytes.empty() || WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  CloseHandle(h);
  ASSERT_TRUE(done && wrote == bytes.size()) << "could not write " << path_text(p);
#else
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
#endif
}

inline uint32_t get_le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return v;
}

inline uint64_t get_be(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return v;
}

// Music-like test signal: a few sines plus noise, within `bits`.
inline std::vector<int32_t> test_signal(uint64_t frames, unsigned channels, unsigned bits,
                                        uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-64, 64);
  const double full = static_cast<double>((1u << (bits - 1)) - 1);
  std::vector<int32_t> out(frames * channels);
  for (uint64_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels; ++c) {
      double t = static_cast<double>(f);
      double v = 0.3 * std::sin(t * 0.031 + c) + 0.2 * std::sin(t * 0.0071 * (c + 1));
      out[f * channels + c] = static_cast<int32_t>(v * full) + noise(rng);
    }
  }
  return out;
}

// A 32-bit float WAV holding the given interleaved samples (the integer kind is
// test::audio::simple_wav).
inline void write_float_wav(const stdfs::path& p, uint32_t rate, uint16_t channels,
                            const std::vector<float>& samples) {
  test::write_file(p, test::audio::float_wav(channels, rate, samples));
}

// A job writing source frames [start, end) to `temp`; its final path takes temp's extension.
inline TrackJob make_job(const stdfs::path& source, const stdfs::path& temp, uint32_t rate,
                         uint16_t channels, uint64_t start, uint64_t end, GainSpec gain,
                         uint16_t bits, bool is_float = false) {
  TrackJob job;
  job.source = source;
  job.temp_path = temp;
  job.path = "/final/Album/01 Song." + path_text(temp.extension()).substr(1);
  job.tags.push("TITLE", "Song");
  job.gain = gain;
  job.sample_rate = rate;
  job.channels = channels;
  job.start_frame = start;
  job.end_frame = end;
  job.frames = end - start;
  job.ordinal = 1;
  job.out_bits = bits;
  job.bits = bits;
  job.out_float = is_float;
  job.float_ = is_float;
  return job;
}

// Makes a symbolic link to a file at `link`; false where the system lets this process make
// none (Windows without the privilege or developer mode, Wine).
[[nodiscard]] inline bool make_file_link(const stdfs::path& target, const stdfs::path& link) {
#ifdef _WIN32
  if (test::under_wine()) return false;  // Wine says it made one, and makes none
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
#else
  stdfs::create_symlink(target, link);
  return true;
#endif
}

// Whether a symbolic link stands at the path (itself, not what it leads to).
inline bool is_link(const stdfs::path& p) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  return stdfs::is_symlink(p);
#endif
}

// Whether a file or folder removed while it is open keeps its name until its last handle
// closes, so that the folder it is in can't be removed meanwhile: Wine's way, which has no
// removal of POSIX semantics (Windows' own, on NTFS).
inline bool removal_waits_for_close() {
#ifdef _WIN32
  return test::under_wine();
#else
  return false;
#endif
}

inline ExportOptions export_options(bool flac) {
  ExportOptions o;
  o.flac = flac;
  return o;
}

namespace detail {

// Text quoted for sh.
inline std::string sh_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

#ifdef _WIN32
// The Linux path of a Windows one, as Wine's kernel32 tells it; absent outside Wine.
inline std::optional<std::string> linux_path(const stdfs::path& p) {
  using ToLinux = char*(CDECL*)(const wchar_t*);
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  if (found == nullptr) return std::nullopt;
  // Through the one function type that converts to any other without a warning.
  const auto to_linux = reinterpret_cast<ToLinux>(reinterpret_cast<void (*)()>(found));
  char* name = to_linux(stdfs::absolute(p).c_str());
  if (name == nullptr) return std::nullopt;
  std::string out(name);
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Runs a command line through the build machine's sh from under Wine. Wine starts a Linux
// program detached, so its end is seen in a file: the command's output goes to one, and
// its exit code to another, which takes its name in one step once it is whole.
inline test::ShellRun run_linux_shell(const std::string& command) {
  test::ShellRun r;
  test::TempFolder scratch;
  const std::optional<std::string> folder = linux_path(scratch.path());
  if (!folder) return r;
  test::write_file(scratch / "run.sh", "cd " + sh_quoted(*folder) + " || exit\n(" + command +
                                           ") >out 2>&1 </dev/null\necho $? >status.part && mv status.part status\n");
  std::wstring line = L"Z:\\bin\\sh \"" + text_path(*folder + "/run.sh").wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    r.out = "could not start sh under Wine: error " + std::to_string(GetLastError());
    return r;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Well past what any checker here takes on a loaded two-core machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  auto wait = std::chrono::milliseconds(2);
  while (!stdfs::exists(scratch / "status")) {
    if (std::chrono::steady_clock::now() > until) {
      r.out = "sh under Wine did not finish within two minutes: " + command;
      return r;
    }
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, std::chrono::milliseconds(50));
  }
  r.out = test::read_file(scratch / "out");
  r.status = std::stoi(test::read_file(scratch / "status"));
  return r;
}
#endif

}  // namespace detail

// A path as the checkers' command line names it, quoted.
inline std::string quote(const stdfs::path& p) {
#ifdef _WIN32
  if (test::under_wine()) return detail::sh_quoted(detail::linux_path(p).value_or(path_text(p)));
  return "\"" + path_text(p) + "\"";
#else
  return detail::sh_quoted(p.string());
#endif
}

// Standard output and standard error of a command line of checkers, with its exit code.
inline test::ShellRun run_command(const std::string& command) {
#ifdef _WIN32
  if (test::under_wine()) return detail::run_linux_shell(command);
#endif
  return test::run_shell(command);
}

// Skips the current test when a checker is missing, or fails it where CI=true, as
// test::require_programs does; under Wine it asks the Linux shell the checkers run in.
[[nodiscard]] inline bool require_programs(std::initializer_list<const char*> programs,
                                           std::source_location where = std::source_location::current()) {
#ifdef _WIN32
  if (test::under_wine()) {
    std::string ask = "for p in";
    for (const char* program : programs) ask += " " + detail::sh_quoted(program);
    ask += "; do command -v \"$p\" >/dev/null || printf '%s ' \"$p\"; done";
    const test::ShellRun r = detail::run_linux_shell(ask);
    std::string missing = r.status == 0 ? r.out : "sh (" + r.out + ")";
    while (!missing.empty() && missing.back() == ' ') missing.pop_back();
    return test::require_installed(missing.empty(), missing + " on the Linux side of Wine", where);
  }
#endif
  return test::require_programs(programs, where);
}

}  // namespace varnalo::core::export_::track_files

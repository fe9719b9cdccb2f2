// Runs a program by CreateProcessW: its command line quoted as Windows programs split it,
// an environment block of its own, pipes for its three standard streams, and a time limit.
#include "tests/support/program_run.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace varnalo::test {

namespace {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Windows' own reason for the last failed call.
std::string last_error_text(const char* what) {
  const DWORD code = ::GetLastError();
  wchar_t* text = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = text != nullptr ? narrow(text) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return std::string("test runner: ") + what + ": " + reason + "\n";
}

// Environment names compare as Windows compares them: ignoring case.
struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
      return std::towupper(x) < std::towupper(y);
    });
  }
};

// The test's environment with the changes, as a sorted block of NAME=VALUE\0 ending in \0.
// Entries whose name starts with '=' (a drive's current folder) are kept as they are.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::wstring, std::wstring, NoCase> env;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring_view entry(e);
      const std::size_t eq = entry.find(L'=', 1);
      if (eq != std::wstring_view::npos) env[std::wstring(entry.substr(0, eq))] = entry.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      env[wide(name)] = wide(*value);
    } else {
      env.erase(wide(name));
    }
  }
  std::wstring out;
  for (const auto& [name, value] : env) {
    out += name;
    out += L'=';
    out += value;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

}  // namespace

// One argument as the C runtime's parser (and CommandLineToArgvW) reads it back: quoted
// where it is empty or holds a space, a tab or a quote; a quote is escaped with a
// backslash, and the backslashes before a quote, or before the closing one, are doubled.
std::wstring quote_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

namespace {

// Owns a handle; closes it once.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  HANDLE* out() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// A pipe whose end `child_end` (0 read, 1 write) is inherited and the other is not.
bool make_pipe(Handle& read, Handle& write, int child_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(read.out(), write.out(), &inherit, 0)) return false;
  HANDLE ours = child_end == 0 ? write.get() : read.get();
  return ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Reads what a pipe brings until it ends, or, once the child has ended, until it has
// brought nothing for a while: a process the child started (Wine's console host, say) may
// hold the child's end of the pipe long after the child is gone.
void drain(HANDLE from, std::string& into, const std::atomic<bool>& child_ended) {
  using Clock = std::chrono::steady_clock;
  char buffer[4096];
  std::optional<Clock::time_point> quiet_since;
  for (;;) {
    DWORD ready = 0;
    if (!::PeekNamedPipe(from, nullptr, 0, nullptr, &ready, nullptr)) return;  // the pipe ended
    if (ready > 0) {
      DWORD n = 0;
      if (!::ReadFile(from, buffer, std::min<DWORD>(ready, sizeof buffer), &n, nullptr) || n == 0) return;
      into.append(buffer, n);
      if (quiet_since) quiet_since = Clock::now();
      continue;
    }
    if (child_ended.load()) {
      if (!quiet_since) quiet_since = Clock::now();
      if (Clock::now() - *quiet_since > std::chrono::seconds(2)) return;
    }
    ::Sleep(2);
  }
}

}  // namespace

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const ProgramOptions& options) {
  ProgramRun run;
  std::wstring command = quote_argument(program.wstring());
  for (const std::string& a : args) command += L" " + quote_argument(wide(a));
  std::wstring env = environment_block(options.env);

  Handle in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(in_read, in_write, 0) || !make_pipe(out_read, out_write, 1) || !make_pipe(err_read, err_write, 1)) {
    run.err = last_error_text("CreatePipe");
    return run;
  }
  if (options.stdout_file) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    out_write = Handle(::CreateFileW(options.stdout_file->wstring().c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out_write) {
      run.code = 126;
      run.err = last_error_text("CreateFileW of the standard output file");
      return run;
    }
  }
  if (options.close_stdout_early || options.stdout_file) out_read.reset();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read.get();
  startup.hStdOutput = out_write.get();
  startup.hStdError = err_write.get();
  const std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();
  PROCESS_INFORMATION info{};
  // Wine, loaded by many tests at once, now and then refuses a start ("Internal error");
  // the same start a moment later goes through. A start that can't be made fails each time.
  // The child gets no console: the console host Wine starts for one stays where the child
  // is ended early, holding the test's standard error (and ctest) open for good.
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(200);
    started = ::CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, env.data(),
                               options.cwd ? cwd.c_str() : nullptr, &startup, &info) != 0;
  }
  if (!started) {
    run.code = 127;
    run.err = last_error_text("CreateProcessW");
    return run;
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // Only the child holds its ends now, so each pipe ends when the child does.
  in_read.reset();
  out_write.reset();
  err_write.reset();

  std::string out;
  std::string err;
  std::atomic<bool> child_ended{false};
  std::jthread out_reader;
  if (out_read) out_reader = std::jthread([&] { drain(out_read.get(), out, child_ended); });
  std::jthread err_reader([&] { drain(err_read.get(), err, child_ended); });
  std::jthread writer([&] {
    DWORD n = 0;
    std::string_view rest = options.input;
    while (!rest.empty() && ::WriteFile(in_write.get(), rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr)) {
      rest.remove_prefix(n);
    }
    in_write.reset();
  });

  // Ended here at the time limit, or where end_when said so.
  enum class Ended { ByItself, AtTheLimit, WhenAsked } ended = Ended::ByItself;
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  const DWORD step = options.end_when ? 1 : static_cast<DWORD>(options.time_limit.count());
  while (::WaitForSingleObject(process.get(), step) == WAIT_TIMEOUT) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ended = Ended::AtTheLimit;
    } else if (options.end_when && options.end_when()) {
      ended = Ended::WhenAsked;
    } else {
      continue;
    }
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    break;
  }
  child_ended.store(true);
  writer.join();
  if (out_reader.joinable()) out_reader.join();
  err_reader.join();
  run.out = std::move(out);
  run.err = std::move(err);
  DWORD code = 0;
  if (ended == Ended::AtTheLimit) {
    run.code = -1;
    run.err += "test runner: ended after " + std::to_string(options.time_limit.count()) + " ms\n";
  } else if (ended == Ended::WhenAsked) {
    run.code = -1;
    run.err += "test runner: ended where the test asked\n";
  } else if (::GetExitCodeProcess(process.get(), &code)) {
    run.code = static_cast<int>(code);
  }
  return run;
}

}  // namespace varnalo::test

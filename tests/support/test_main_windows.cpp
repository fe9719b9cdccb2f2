// GoogleTest's main for the Windows test programs: standard output and error in binary
// mode, so the list of tests read at build time has no carriage returns in its names.
// Started with --varnalo-echo-child or --varnalo-hang-child, a test program is instead
// the child that program_run_windows_test.cpp runs.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Prints each argument after the first as the system's own parser splits the command line,
// one "[arg]" a line, then VARNALO_ECHO ("env=VALUE" or "env unset"), whether it has a
// console ("console" or "no console") and standard input ("in=..."), and exits with 3.
int echo_child() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  for (int i = 2; i < argc; ++i) std::cout << '[' << utf8(argv[i]) << "]\n";
  ::LocalFree(argv);
  wchar_t value[256];
  if (::GetEnvironmentVariableW(L"VARNALO_ECHO", value, 256) > 0) {
    std::cout << "env=" << utf8(value) << '\n';
  } else {
    std::cout << "env unset\n";
  }
  std::cout << (::GetConsoleCP() != 0 ? "console\n" : "no console\n");
  _setmode(_fileno(stdin), _O_BINARY);
  const std::string in(std::istreambuf_iterator<char>(std::cin), {});
  std::cout << "in=" << in << std::flush;
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc >= 2 && std::strcmp(argv[1], "--varnalo-echo-child") == 0) return echo_child();
  if (argc >= 2 && std::strcmp(argv[1], "--varnalo-hang-child") == 0) {
    ::Sleep(60'000);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

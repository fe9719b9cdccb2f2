// The standard streams on Windows: the words of a wide command line arrive as UTF-8,
// a console is told from a pipe, a file and NUL, shows the text's characters and takes
// UTF-8 until given back, and a pipe whose reader closed is told, by a failed write as
// EPIPE, and without a write with no byte reaching it.
#include "cli/standard_streams_windows.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/standard_streams.h"

namespace varnalo::cli {
namespace {

TEST(WideCommandLine, GivesTheWordsAfterTheProgramAsUtf8) {
  struct Case {
    const char* name;
    std::wstring line;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"the program alone", L"varnalo.exe", {}},
      {"a quoted program path with spaces", L"\"C:\\Program Files\\Varnalo\\varnalo.exe\" config show",
       {"config", "show"}},
      {"a quoted word keeps its spaces", L"varnalo analyze \"Side A.wav\"  b.wav", {"analyze", "Side A.wav", "b.wav"}},
      {"an empty quoted word stays a word", L"varnalo config set output-dir \"\"", {"config", "set", "output-dir", ""}},
      {"letters beyond ASCII", L"varnalo identify --search \"Bj\u00f6rk \u2013 D\u00e9but\"",
       {"identify", "--search", "Bj\u00f6rk \u2013 D\u00e9but"}},
      {"a character beyond the BMP", L"varnalo split \U0001F3B5.wav", {"split", "\U0001F3B5.wav"}},
      {"a lone surrogate, as a file name may hold one", L"varnalo analyze a\xD800.wav",
       {"analyze", "a\xED\xA0\x80.wav"}},
      {"doubled backslashes before a closing quote", L"varnalo split --out \"D:\\Musik\\\\\" a.wav",
       {"split", "--out", "D:\\Musik\\", "a.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(words_of_command_line(c.line), c.want);
  }
}

// A file of its own in the temporary folder, gone when closed.
HANDLE temporary_file() {
  wchar_t folder[MAX_PATH + 1] = {};
  wchar_t name[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"vrn", 0, name) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// The console's screen buffer, or INVALID_HANDLE_VALUE where the tests run without one.
HANDLE console_output() {
  return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

TEST(Console, PipesFilesAndNulAreNone) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_NE(CreatePipe(&read, &write, nullptr, 0), 0);
  const HANDLE file = temporary_file();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // NUL is a character device, as a console is: the C runtime's _isatty says yes to it.
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);

  EXPECT_FALSE(is_console(read));
  EXPECT_FALSE(is_console(write));
  EXPECT_FALSE(is_console(file));
  EXPECT_FALSE(is_console(nul));
  EXPECT_FALSE(is_console(INVALID_HANDLE_VALUE));  // a stream the process was started without
  EXPECT_FALSE(is_console(nullptr));

  for (HANDLE h : {read, write, file, nul}) CloseHandle(h);
}

TEST(Console, TheConsoleIsOne) {
  const HANDLE out = console_output();
  if (out == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the tests run without a console";
  EXPECT_TRUE(is_console(out));
  CloseHandle(out);
}

TEST(Console, ShowsTheTextAsItsCharacters) {
  const HANDLE out = console_output();
  if (out == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the tests run without a console";
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(out), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  std::FILE* stream = _fdopen(fd, "wb");
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(write_and_flush(stream, "\n").has_value());  // a line of its own
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_NE(GetConsoleScreenBufferInfo(out, &info), 0);

  // Bytes the console took one by one would show as mojibake, each one a character.
  ASSERT_TRUE(write_and_flush(stream, "Bj\u00f6rk \u2019 D\u00e9but").has_value());
  const std::wstring want = L"Bj\u00f6rk \u2019 D\u00e9but";
  std::wstring shown(want.size(), L' ');
  DWORD read = 0;
  ASSERT_NE(ReadConsoleOutputCharacterW(out, shown.data(), static_cast<DWORD>(shown.size()), info.dwCursorPosition, &read),
            0);
  EXPECT_EQ(shown, want);
  (void)write_and_flush(stream, "\n");
  std::fclose(stream);
}

TEST(Console, TakesUtf8UntilGivenBack) {
  const HANDLE out = console_output();
  if (out == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the tests run without a console";
  CloseHandle(out);
  if (!is_terminal(StandardStream::Output) && !is_terminal(StandardStream::Error)) {
    GTEST_SKIP() << "neither stream of the test is the console";
  }
  const UINT before = GetConsoleOutputCP();
  if (before == CP_UTF8) {
    ASSERT_NE(SetConsoleOutputCP(437), 0);  // a shell's code page to come back to
  }
  const UINT shells = GetConsoleOutputCP();
  set_up_standard_streams();
  EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  restore_standard_streams();
  EXPECT_EQ(GetConsoleOutputCP(), shells);
  restore_standard_streams();  // a second time changes nothing
  EXPECT_EQ(GetConsoleOutputCP(), shells);
  SetConsoleOutputCP(before);
}

TEST(PipeReader, IsGoneOnlyOnceItsEndIsClosed) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_NE(CreatePipe(&read, &write, nullptr, 0), 0);
  EXPECT_FALSE(pipe_reader_gone(write));
  DWORD waiting = 1;
  ASSERT_NE(PeekNamedPipe(read, nullptr, 0, nullptr, &waiting, nullptr), 0);
  EXPECT_EQ(waiting, 0u);  // the question wrote nothing the reader could see

  CloseHandle(read);
  EXPECT_TRUE(pipe_reader_gone(write));
  CloseHandle(write);

  const HANDLE file = temporary_file();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(pipe_reader_gone(file));
  CloseHandle(file);
}

TEST(PipeReader, AWriteAfterItClosedFailsWithEpipe) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_NE(CreatePipe(&read, &write, nullptr, 0), 0);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  std::FILE* stream = _fdopen(fd, "wb");
  ASSERT_NE(stream, nullptr);

  EXPECT_TRUE(write_and_flush(stream, "taken\n").has_value());
  CloseHandle(read);
  // The C runtime's errno for ERROR_NO_DATA is EINVAL, which would read as a fault of ours.
  const std::expected<void, int> refused = write_and_flush(stream, "nobody reads this\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EPIPE);
  std::fclose(stream);
}

}  // namespace
}  // namespace varnalo::cli

// The recordings given to the analysis where the system is POSIX: one file reached
// through a symbolic link, and disks that fail under one file (through the system-call seam).
#include "core/analyze.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sys_calls_posix.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {

// The system's answers for the recordings named "broken...": an open that fails, or an
// fstat or a read of the descriptor opened from that name (a disk that fails under one file).
int g_broken_fd = -1;
bool is_broken(const char* path) { return std::filesystem::path(path).filename().string().starts_with("broken"); }
int open_noting_broken(const char* path, int flags, mode_t mode) {
  const int fd = ::open(path, flags, mode);
  if (is_broken(path)) g_broken_fd = fd;
  return fd;
}
int open_failing_broken(const char* path, int flags, mode_t mode) {
  if (!is_broken(path)) return ::open(path, flags, mode);
  errno = EIO;
  return -1;
}
int fstat_failing_broken(int fd, struct stat* st) {
  if (fd != g_broken_fd) return ::fstat(fd, st);
  errno = EIO;
  return -1;
}
ssize_t pread_failing_broken(int fd, void* buf, size_t count, off_t offset) {
  if (fd != g_broken_fd) return ::pread(fd, buf, count, offset);
  errno = EIO;
  return -1;
}

TEST(CheckDistinctRecordings, ALinkIsTheSameFileAndAFailingDiskIsTold) {
  namespace fs = std::filesystem;
  const test::TempFolder dir;
  std::string side(3000, '\0');
  for (std::size_t k = 0; k < side.size(); ++k) side[k] = static_cast<char>(k * 7 % 251);
  const fs::path a = dir / "side-a.wav";
  const fs::path b = dir / "side-b.wav";
  test::write_file(a, side);
  side[1500] = 'B';
  test::write_file(b, side);
  const fs::path soft = dir / "soft.wav";
  fs::create_symlink(a, soft);
  // A link to the first side under a name the faults below take for a failing disk's, and a
  // copy of it there.
  const fs::path broken_link = dir / "broken-link.wav";
  fs::create_symlink(a, broken_link);
  const fs::path broken_copy = dir / "broken-copy.wav";
  fs::copy_file(a, broken_copy);

  struct Case {
    const char* name;
    std::vector<fs::path> paths;
    std::optional<std::pair<fs::path, fs::path>> same;  // as named in the error
    std::optional<std::string> unreadable;              // the error naming a recording
    void (*fault)(SysCalls&) = nullptr;
  };
  const auto io_error = [](const fs::path& p, std::errc e) {
    return "could not read " + p.string() + ": " + std::make_error_code(e).message();
  };
  const Case cases[] = {
      {"through a symbolic link", {soft, b, a}, std::pair{soft, a}},
      {"a recording that can't be opened", {a, broken_copy}, std::nullopt, io_error(broken_copy, std::errc::io_error),
       [](SysCalls& c) { c.open = open_failing_broken; }},
      {"the same file, once not looked at", {a, broken_link}, std::nullopt, io_error(broken_link, std::errc::io_error),
       [](SysCalls& c) {
         c.open = open_noting_broken;
         c.fstat = fstat_failing_broken;
       }},
      {"a copy that can't be read through", {broken_copy, a}, std::nullopt, io_error(broken_copy, std::errc::io_error),
       [](SysCalls& c) {
         c.open = open_noting_broken;
         c.pread = pread_failing_broken;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedSysCalls restore;
    g_broken_fd = -1;
    if (c.fault) c.fault(sys_calls());
    const auto got = check_distinct_recordings(c.paths);
    ASSERT_EQ(got.has_value(), !c.same && !c.unreadable);
    if (got) continue;
    if (c.unreadable) {
      EXPECT_EQ(got.error().kind, audio::AnalyzeError::Kind::Audio);
      EXPECT_EQ(got.error().message(), *c.unreadable);
      continue;
    }
    EXPECT_EQ(got.error().kind, audio::AnalyzeError::Kind::SameRecording);
    EXPECT_EQ(got.error().message(), c.same->first.string() + " and " + c.same->second.string() + " are the same recording");
  }
}

}  // namespace
}  // namespace varnalo::core

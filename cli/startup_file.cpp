// The shell start-up file that loads a completion script.
#include "cli/startup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/base/file_io.h"
#include "core/base/text.h"

namespace varnalo::cli {
namespace {

// Space, tab, line feed, carriage return and form feed; not the vertical tab.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

bool only_space(std::string_view s) {
  for (char c : s) {
    if (!is_ascii_space(c)) return false;
  }
  return true;
}

// Lines with their own line feed; the last may lack one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return lines;
}

std::string system_text(int err) { return std::generic_category().message(err); }

// Closes a descriptor and removes a temporary file unless it was handed over.
struct TempFile {
  int fd = -1;
  std::string path;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

std::optional<std::string> remove_completion_blocks(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  const auto is_marker = [](std::string_view line, std::string_view marker) {
    return trim_end(line) == marker;
  };
  bool removed = false;
  for (;;) {
    std::size_t start = 0;
    while (start < lines.size() && !is_marker(lines[start], completion_block_start)) ++start;
    if (start == lines.size()) break;
    std::size_t end = start;
    while (end < lines.size() && !is_marker(lines[end], completion_block_end)) ++end;
    if (end == lines.size()) break;  // an unclosed block stays, with all after it
    if (start > 0 && only_space(lines[start - 1])) --start;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(start),
                lines.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    removed = true;
  }
  if (!removed) return std::nullopt;
  std::string out;
  for (std::string_view l : lines) out += l;
  return out;
}

std::optional<std::string> read_startup_file(const std::filesystem::path& path) {
  auto text = core::read_whole_file(path, kStartupFileMaxBytes);  // follows links
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> replace_startup_file(const std::filesystem::path& path,
                                                      std::string_view text) {
  // Replace the link's target, so that a symlinked start-up file stays a symlink.
  const auto resolved = core::replacement_target(path);
  if (!resolved) return std::unexpected(resolved.error().message());
  const std::filesystem::path& target = *resolved;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(system_text(errno));
  // A read-only start-up file is the user's wish, also for an administrator.
  if (::access(target.c_str(), W_OK) != 0) return std::unexpected(system_text(errno));
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return std::unexpected(system_text(EACCES));

  TempFile tmp;
  const std::string name = std::string(".").append(target.filename().string()).append(".varnalo-XXXXXX");
  std::string pattern = (target.parent_path() / name).string();
  tmp.fd = ::mkstemp(pattern.data());
  if (tmp.fd < 0) return std::unexpected(system_text(errno));
  tmp.path = pattern;
  if (::fchmod(tmp.fd, st.st_mode & 07777) != 0) return std::unexpected(system_text(errno));
  if (::geteuid() == 0) {
    // Keep the owner when an administrator cleans another user's file; best effort.
    [[maybe_unused]] const int ignored = ::fchown(tmp.fd, st.st_uid, st.st_gid);
  }
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(tmp.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(tmp.fd) != 0) return std::unexpected(system_text(errno));
  const int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return std::unexpected(system_text(errno));
  if (::rename(tmp.path.c_str(), target.c_str()) != 0) return std::unexpected(system_text(errno));
  tmp.keep = true;
  // Make the rename itself durable; a failure here leaves a complete file either way.
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace varnalo::cli

// The shell start-up file that loads a completion script.
#include "cli/startup_file.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "cli/startup_file_access.h"
#include "core/base/file_io.h"
#include "core/base/path_text.h"
#include "core/base/replace_file.h"
#include "core/base/text.h"

namespace varnalo::cli {
namespace {

// Space, tab, line feed, carriage return and form feed; not the vertical tab.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Returns a view into the same text, so nothing is copied. The carriage return of a CRLF line goes
// too, so "marker\r\n" compares equal to the bare marker.
std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// An empty view counts as blank, and so does a line holding just its own line break.
bool only_space(std::string_view s) {
  for (char c : s) {
    if (!is_ascii_space(c)) return false;
  }
  return true;
}

// Lines with their own line feed; the last may lack one.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, which must outlive them. Joined in order they give the text
  // back exactly: "a\nb" becomes "a\n" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return lines;
}

}  // namespace

std::optional<std::string> remove_completion_blocks(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  // Space after a marker is ignored, but an indented marker is no match.
  const auto is_marker = [](std::string_view line, std::string_view marker) {
    return trim_end(line) == marker;
  };
  bool removed = false;
  // Each round takes out one block and searches again from the top, as the erase shifts the
  // indices.
  for (;;) {
    std::size_t start = 0;
    while (start < lines.size() && !is_marker(lines[start], completion_block_start)) ++start;
    if (start == lines.size()) break;
    std::size_t end = start;
    while (end < lines.size() && !is_marker(lines[end], completion_block_end)) ++end;
    if (end == lines.size()) break;  // an unclosed block stays, with all after it
    // One blank line goes with the block, and further ones stay. With the lines "a", "", start,
    // "x", end, "b", start moves from 2 to 1, end is 5 - 1 = 4, and "a" and "b" remain.
    if (start > 0 && only_space(lines[start - 1])) --start;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(start),
                lines.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    removed = true;
  }
  // Nothing removed differs from nothing left: a text that is just one block gives an empty
  // string, not nullopt.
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
  // Asked before the replacement begins, so a refused file costs no temporary file.
  auto access = detail::startup_file_access(target);
  if (!access) return std::unexpected(access.error());

  core::ReplaceOptions options;
  options.temp = core::TempName::random("." + core::name_text(target) + ".varnalo-", "");
  options.sync = core::Durability::FileAndFolder;
  options.mode = S_IRUSR | S_IWUSR;
  options.same_as = std::move(*access);
  const auto replaced = core::replace_file(target, text, options);
  if (!replaced) return std::unexpected(replaced.error().message());
  return {};
}

}  // namespace varnalo::cli

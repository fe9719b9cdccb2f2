// The shell start-up file that loads a completion script: finding and removing the
// block between the marker lines, and reading and replacing the file safely.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnalo::cli {

inline constexpr std::string_view completion_block_start = "# >>> varnalo tab completion >>>";
inline constexpr std::string_view completion_block_end = "# <<< varnalo tab completion <<<";

// The text without its complete marker blocks (each with one blank line just before it),
// or nothing when no complete block was found. Every other line is kept byte for byte.
std::optional<std::string> remove_completion_blocks(std::string_view text);

// Start-up files are hand-written scripts of some kilobytes; this leaves room for the
// longest while refusing an endless one.
inline constexpr std::uint64_t kStartupFileMaxBytes = 16 * 1024 * 1024;

// The file's text, when it is (or links to) a regular file of a sane size that can be read
// and holds valid UTF-8; otherwise nothing.
std::optional<std::string> read_startup_file(const std::filesystem::path& path);

// Replaces the contents of the file (the link's target for a symlink) in one step: the
// text goes to a temporary file beside it with the same permissions, is flushed to
// stable storage and renamed over it. A file without write permission is refused. On
// any failure the original is untouched; the error is the system's text.
std::expected<void, std::string> replace_startup_file(const std::filesystem::path& path,
                                                      std::string_view text);

}  // namespace varnalo::cli

// Platform layer: replace a file's content in one step through a fresh temporary file.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace varnalo::core::detail {

struct ReplaceFileError {
  std::string action;  // "create a temporary file in", "write", "flush", "replace"
  std::error_code code;
};

// The steps after the temporary file is created; tests swap them to inject failures.
struct ReplaceFileSteps {
  std::function<std::error_code(int fd, std::string_view bytes)> write_all;
  std::function<std::error_code(int fd)> sync;
  std::function<std::error_code(const std::filesystem::path& from,
                                const std::filesystem::path& to)>
      rename;
};
ReplaceFileSteps system_replace_steps();

// Creates `{prefix}XXXXXX{suffix}` exclusively in the target's folder (six random ASCII
// letters and digits, redrawn on a clash), writes `bytes`, flushes them to the disk and
// renames the file over `target`. On failure the temporary file is removed and the target
// keeps its previous content.
std::expected<void, ReplaceFileError> replace_file(
    const std::filesystem::path& target, std::string_view bytes, std::string_view prefix,
    std::string_view suffix, const ReplaceFileSteps& steps = system_replace_steps());

}  // namespace varnalo::core::detail

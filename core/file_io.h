// Whole-file reads and owner-only file creation (the settings file holds the Discogs token).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace varnalo::core {

// The whole content of the file at `path`. A missing file gives
// std::errc::no_such_file_or_directory; a folder in its place is an error too.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Creates `path` as a new file readable and writable by the current user only, from
// the first byte: fails if anything (a file, a link) already has that name. Writes
// `bytes`, closes it and reports a failed write or close; a file left half-written by
// a failure is removed again.
std::expected<void, std::error_code> write_new_private_file(const std::filesystem::path& path,
                                                            std::string_view bytes);

}  // namespace varnalo::core

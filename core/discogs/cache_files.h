// File calls of the response cache that must not follow symbolic links.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace varnalo::core::discogs::detail {

// Creates or truncates the file, refusing a symbolic link in its place, and writes the bytes.
std::expected<void, std::error_code> write_file_nofollow(const std::filesystem::path& path, std::string_view bytes);

}  // namespace varnalo::core::discogs::detail

// Whole-file reads of regular files with a size cap, owner-only file creation (the
// settings file holds the Discogs token), whole-file writes in place and the target of
// a replacing write.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/fd.h"

namespace varnalo::core {

enum class FollowLinks { Yes, No };

// Opens `path` for reading without blocking (a FIFO never waits for a writer) and refuses
// anything but a regular file: a folder with std::errc::is_a_directory, anything else (a
// FIFO, a device, a socket) with an error whose message is "not a regular file". With
// FollowLinks::No a symbolic link is refused too.
std::expected<OwnedFd, std::error_code> open_regular_file(const std::filesystem::path& path, FollowLinks follow);
// The refusals of open_regular_file, of a file opened without blocking; it then blocks.
std::expected<void, std::error_code> check_regular_file(const OwnedFd& file);

// The whole content of the regular file at `path`, at most `max_bytes` long. A missing
// file gives std::errc::no_such_file_or_directory, a longer one std::errc::file_too_large;
// read errors are values, never exceptions.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes,
                                                            FollowLinks follow = FollowLinks::Yes);

// Creates `path` as a new file readable and writable by the current user only, from
// the first byte: fails if anything (a file, a link) already has that name. Writes
// `bytes`, closes it and reports a failed write or close; a file left half-written by
// a failure is removed again.
std::expected<void, std::error_code> write_new_private_file(const std::filesystem::path& path,
                                                            std::string_view bytes);

// Creates `path`, or empties the file there (following links, as an editor's save
// does), and writes `bytes`; a failed write or close is reported. For files that are
// rewritten whole where a half-written one loses nothing (state.toml, a completion script).
std::expected<void, std::error_code> write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// The file that a write replacing `path` should replace: `path` itself, or for a
// symbolic link the file the chain of links finally names (which need not exist yet),
// so that a linked file (a dotfile set-up) stays a link. A loop of links is an error.
std::expected<std::filesystem::path, std::error_code> replacement_target(const std::filesystem::path& path);

}  // namespace varnalo::core

// The access a replaced start-up file hands on to its replacement, and the refusal of one
// the user may not write: each platform asks its own system.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/base/file_access.h"

namespace varnalo::cli::detail {

// The access of the start-up file at `target` (its links already resolved), for the file
// that replaces it. A file the user may not write, or made read-only, is refused with the
// system's text (a read-only start-up file is the user's wish, also for an administrator).
std::expected<core::FileAccess, std::string> startup_file_access(const std::filesystem::path& target);

}  // namespace varnalo::cli::detail

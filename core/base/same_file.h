// Whether two names stand for one file, as the file system itself tells it. A device and
// inode number name one file only where the file system numbers files: through FUSE
// (exFAT, some shares of case-folding servers) each spelling of one name gets a number of
// its own, so "the same" is also asked of the bytes, and of the spelling a folder's
// listing holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "core/base/fd.h"
#include "core/base/file_io.h"

namespace varnalo::core {

// A regular file held open for comparing: which file the descriptor holds and its size,
// both from that descriptor, which the comparison reads.
struct HeldFile {
  OwnedFd fd;
  FileId id;
  std::uint64_t size = 0;
};

// Opens the regular file at a name for reading (open_regular_file's refusals).
std::expected<HeldFile, std::error_code> hold_file(const std::filesystem::path& path, FollowLinks follow);

// Which of two compared files a read failed on (0 or 1), and why.
struct CompareError {
  std::size_t which = 0;
  std::error_code reason;
};

// Whether two files hold the same bytes: never where their sizes differ; else read from
// their own descriptors up to the first difference. A file that ends before its size (cut
// short meanwhile) is compared as far as it goes.
std::expected<bool, CompareError> same_bytes(const HeldFile& a, const HeldFile& b);

// The folder's absolute path, links and ".." resolved, each name in it spelt as its
// folder's listing holds it: one folder reached under two spellings (a folder that folds
// letter case) gives one answer. A name a listing can't show is kept as it is spelt; a
// path that can't be resolved at all fails.
std::expected<std::filesystem::path, std::error_code> listed_spelling(const std::filesystem::path& folder);

// The name of `listing` that is `name`: itself where it is listed, else the one name that
// differs from it in letter case only; absent where there is none or more than one.
std::optional<std::string> listed_name(const std::string& name, std::span<const std::string> listing);

}  // namespace varnalo::core

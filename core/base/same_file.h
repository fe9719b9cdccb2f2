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
#include "core/base/folder.h"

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
// Holds a regular file opened for reading.
std::expected<HeldFile, std::error_code> hold_opened(OwnedFd opened);

// Which of two compared files a read failed on (0 or 1), and why.
struct CompareError {
  std::size_t which = 0;
  std::error_code reason;
};

// Whether two held files are one: the same file, or, where a file system numbers spellings
// rather than files, two that hold the same bytes: never where their sizes differ; else
// read from their own descriptors up to the first difference. A file that ends before its
// size (cut short meanwhile) is compared as far as it goes.
std::expected<bool, CompareError> same_file(const HeldFile& a, const HeldFile& b);

// The name of `folder`'s listing that `name` is, as the file system answers it: `name`
// itself where it is listed, or where nothing listed could be it (only folding letter
// case could join two names); else, where something stands at it (a folder that folds
// letter case by a table of its own), the one listed name found to open the same thing,
// asked of the file system (what a look finds there, and for folders what their listings
// hold), never of a case rule. Absent where nothing stands at `name`. Fails where the
// folder can't be listed or looked at, or where what `name` opens can't be told apart
// (several listed names look like it, or none does): a guess could join two folders or
// part one.
std::expected<std::optional<std::string>, std::error_code> listed_name(const std::filesystem::path& folder,
                                                                       const std::string& name);
// The same in an open folder.
std::expected<std::optional<std::string>, std::error_code> listed_name(const Folder& folder, const std::string& name);

// The folder's absolute path, links and ".." resolved, each name in it spelt as its
// folder's listing holds it (listed_name): one folder reached under two spellings (a
// folder that folds letter case) gives one answer. A name in a folder that may be searched
// but not read is kept as it is spelt; a path that can't be resolved, a listing that can't
// be read otherwise (EMFILE, EIO), or a spelling that can't be told (listed_name), fails.
// Every look goes through the system-call seam.
std::expected<std::filesystem::path, std::error_code> listed_spelling(const std::filesystem::path& folder);

}  // namespace varnalo::core

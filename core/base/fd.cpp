// What the platforms share of the descriptor layer: the answers that name nothing, and the
// questions asked through a look.
#include "core/base/fd.h"

namespace varnalo::core {

bool names_nothing(const std::error_code& err) {
  return err == std::errc::no_such_file_or_directory || err == std::errc::not_a_directory;
}

std::optional<FileId> id_of_fd(int fd) {
  auto entry = entry_of_fd(fd);
  if (!entry) return std::nullopt;
  return entry->id;
}

std::expected<bool, LookupError> names_file(const std::filesystem::path& path, FileId file) {
  auto entry = look_up(path, Follow::No);
  if (!entry) return std::unexpected(entry.error());
  return *entry && (*entry)->id == file;
}

std::expected<std::optional<FileId>, std::error_code> find_no_follow(const std::filesystem::path& path) {
  auto entry = look_up(path, Follow::No);
  if (!entry) return std::unexpected(entry.error().reason);
  if (!*entry) return std::nullopt;
  return (*entry)->id;
}

}  // namespace varnalo::core

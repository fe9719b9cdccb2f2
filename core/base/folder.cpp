// Steps on a name given by its path, made in its open folder: the same on every platform.
#include "core/base/folder.h"

#include "core/base/path_text.h"

namespace varnalo::core {

namespace {

// A bare name such as "state.toml" has an empty parent path, which Folder::open takes as the
// current folder.
std::expected<Folder, std::error_code> folder_of(const std::filesystem::path& path) {
  return Folder::open(path.parent_path());
}

}  // namespace

std::expected<bool, std::error_code> Folder::names(std::string_view name, FileId file) const {
  auto entry = look(name, Follow::No);
  if (!entry) return std::unexpected(entry.error());
  // A name where nothing stands gives false, not an error; the test for an entry must come before
  // its id is read.
  return *entry && (*entry)->id == file;
}

// Systems differ in the code they give, so any of these counts as a missing feature rather than a
// failed rename.
bool flag_not_offered(const std::error_code& err) {
  return err == std::errc::invalid_argument || err == std::errc::function_not_supported ||
         err == std::errc::not_supported || err == std::errc::operation_not_supported;
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  auto folder = folder_of(path);
  if (!folder) return std::unexpected(folder.error());
  return folder->remove(name_text(path));
}

std::expected<void, std::error_code> remove_empty_folder(const std::filesystem::path& path) {
  auto folder = folder_of(path);
  if (!folder) return std::unexpected(folder.error());
  return folder->remove_folder(name_text(path));
}

std::expected<void, std::error_code> rename_in_folder(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  // The parents are compared as written, not as the folders they lead to: "a/x" and "./a/y" are
  // refused. Past this check, one open folder serves both names.
  if (from.parent_path() != to.parent_path()) return std::unexpected(std::make_error_code(std::errc::cross_device_link));
  auto folder = folder_of(from);
  if (!folder) return std::unexpected(folder.error());
  return folder->rename(name_text(from), name_text(to));
}

}  // namespace varnalo::core

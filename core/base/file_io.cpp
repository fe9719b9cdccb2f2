// What the platforms share of the file layer: the target a replacing write replaces.
#include "core/base/file_io.h"

namespace varnalo::core {

namespace {

// The same limit as the POSIX systems' own for path resolution.
constexpr int kMaxLinks = 40;

}  // namespace

std::expected<std::filesystem::path, std::error_code> replacement_target(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::symlink_status(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec);
    if (!std::filesystem::is_symlink(st)) return target;
    const std::filesystem::path link = std::filesystem::read_symlink(target, ec);
    if (ec) return std::unexpected(ec);
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

}  // namespace varnalo::core

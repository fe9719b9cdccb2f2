// The CPU quota of a Linux control group, read from the files that describe it; plain
// file reading, so any platform's tests can check it against folders of their own.
#include "core/base/threads.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/file_io.h"
#include "core/base/path_text.h"
#include "core/base/text.h"

namespace varnalo::core {
namespace {

namespace fs = std::filesystem;

// The group list and the quota files are a few lines; anything longer is not one of them.
constexpr std::uint64_t kCgroupFileMax = 64 * 1024;

// A whole decimal number, signed (v1 writes -1 for no quota).
std::optional<std::int64_t> number(std::string_view s) {
  s = trim(s);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<std::string> small_file(const fs::path& path) {
  auto text = read_whole_file(path, kCgroupFileMax);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// `quota` microseconds of run time in every `period`, as whole processors rounded up.
std::optional<std::size_t> quota_processors(std::optional<std::int64_t> quota, std::optional<std::int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  const auto q = static_cast<std::uint64_t>(*quota);
  const auto p = static_cast<std::uint64_t>(*period);
  return static_cast<std::size_t>(q / p + (q % p != 0 ? 1 : 0));
}

// cgroup v2: "max 100000" without a quota, "150000 100000" for 1.5 processors.
std::optional<std::size_t> v2_quota(const fs::path& group) {
  const auto text = small_file(group / "cpu.max");
  if (!text) return std::nullopt;
  const std::string_view line = trim(*text);
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return quota_processors(number(line.substr(0, space)), number(line.substr(space + 1)));
}

// cgroup v1: the quota is -1 when none is set.
std::optional<std::size_t> v1_quota(const fs::path& group) {
  const auto quota = small_file(group / "cpu.cfs_quota_us");
  const auto period = small_file(group / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return quota_processors(number(*quota), number(*period));
}

std::optional<std::size_t> smaller(std::optional<std::size_t> a, std::optional<std::size_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The smallest quota of `group` ("/a/b", as /proc/self/cgroup names it) and of the groups
// above it, under the hierarchy's folder `mount`. A group above limits the groups below
// it; and inside a container whose own group is the hierarchy's root folder, the path
// the kernel gives names folders that aren't there until the walk reaches that root.
template <class Quota>
std::optional<std::size_t> smallest_quota_upwards(const fs::path& mount, std::string_view group, Quota quota) {
  std::optional<std::size_t> best;
  while (true) {
    while (group.starts_with('/')) group.remove_prefix(1);
    while (group.ends_with('/')) group.remove_suffix(1);
    best = smaller(best, quota(group.empty() ? mount : mount / text_path(group)));
    if (group.empty()) return best;
    const auto slash = group.rfind('/');
    group = slash == std::string_view::npos ? std::string_view{} : group.substr(0, slash);
  }
}

}  // namespace

std::optional<std::size_t> cgroup_cpu_quota(const fs::path& root) {
  const auto groups = small_file(root / "proc/self/cgroup");
  if (!groups) return std::nullopt;
  const fs::path mount = root / "sys/fs/cgroup";
  std::optional<std::size_t> best;
  // Lines "hierarchy:controllers:path"; v2's has no controllers, a v1 hierarchy that
  // holds the cpu controller is mounted under the controllers' names or under "cpu".
  std::string_view rest = *groups;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      best = smaller(best, smallest_quota_upwards(mount, path, v2_quota));
      continue;
    }
    bool has_cpu = false;
    for (std::string_view list = controllers; !list.empty();) {
      const auto comma = list.find(',');
      has_cpu = has_cpu || list.substr(0, comma) == "cpu";
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    if (!has_cpu) continue;
    best = smaller(best, smallest_quota_upwards(mount / text_path(controllers), path, v1_quota));
    if (controllers != "cpu") best = smaller(best, smallest_quota_upwards(mount / "cpu", path, v1_quota));
  }
  return best;
}

}  // namespace varnalo::core

// Comparing files by their bytes, and folders by the spelling their listings hold.
#include "core/base/same_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/base/sys_calls.h"
#include "core/base/text.h"

namespace varnalo::core {

std::expected<HeldFile, std::error_code> hold_file(const std::filesystem::path& path, FollowLinks follow) {
  auto opened = open_regular_file(path, follow);
  if (!opened) return std::unexpected(opened.error());
  struct stat st {};
  if (sys_calls().fstat(opened->get(), &st) != 0) return std::unexpected(last_error());
  return HeldFile{std::move(*opened), {st.st_dev, st.st_ino}, static_cast<std::uint64_t>(st.st_size)};
}

namespace {
// Large enough that the calls cost nothing beside the copying; two of them are held.
constexpr std::size_t kCompareChunk = std::size_t{1} << 20;
}  // namespace

std::expected<bool, CompareError> same_bytes(const HeldFile& a, const HeldFile& b) {
  if (a.size != b.size) return false;
  std::vector<char> a_buf(static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, a.size)));
  std::vector<char> b_buf(a_buf.size());
  for (std::uint64_t at = 0; at < a.size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, a.size - at));
    const auto got_a = read_up_to_at(a.fd.get(), a_buf.data(), want, at);
    if (!got_a) return std::unexpected(CompareError{0, got_a.error()});
    const auto got_b = read_up_to_at(b.fd.get(), b_buf.data(), want, at);
    if (!got_b) return std::unexpected(CompareError{1, got_b.error()});
    if (*got_a != *got_b || std::memcmp(a_buf.data(), b_buf.data(), *got_a) != 0) return false;
    if (*got_a < want) break;
    at += want;
  }
  return true;
}

std::optional<std::string> listed_name(const std::string& name, std::span<const std::string> listing) {
  if (std::find(listing.begin(), listing.end(), name) != listing.end()) return name;
  // Letter case as a folding file system compares it; a name that is no valid text folds
  // only its letters A to Z.
  const bool text = is_valid_utf8(name);
  const std::string folded = text ? to_lower(name) : ascii_lower(name);
  std::optional<std::string> found;
  for (const std::string& entry : listing) {
    const bool same = text && is_valid_utf8(entry) ? to_lower(entry) == folded : ascii_iequals(entry, name);
    if (!same) continue;
    if (found) return std::nullopt;  // two names that differ in case only: no folding here
    found = entry;
  }
  return found;
}

namespace {

// The names a folder lists; absent where it can't be read.
std::optional<std::vector<std::string>> listing_of(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  if (ec) return std::nullopt;
  return names;
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> listed_spelling(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
  if (ec) return std::unexpected(ec);
  std::filesystem::path out = resolved.root_path();
  for (const std::filesystem::path& part : resolved.relative_path()) {
    const std::optional<std::vector<std::string>> listing = listing_of(out);
    std::optional<std::string> name;
    if (listing) name = listed_name(part.native(), *listing);
    out /= name ? std::filesystem::path(*name) : part;
  }
  return out;
}

}  // namespace varnalo::core

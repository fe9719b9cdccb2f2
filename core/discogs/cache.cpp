// Cache files: names, freshness, writing through a temporary name, pruning, and the two
// cached requests.
#include "core/discogs/cache.h"

#include <fmt/format.h>

#include <array>

#include "core/base/file_io.h"
#include "core/base/replace_file.h"
#include "core/base/folder.h"
#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/discogs/client.h"
#include "core/discogs/utf8.h"

namespace varnalo::core::discogs {

namespace fs = std::filesystem;

namespace {

bool is_ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Age of a file modified at `mtime`; a modification time in the future gives zero.
fs::file_time_type::duration age_of(fs::file_time_type mtime) {
  const auto age = fs::file_time_type::clock::now() - mtime;
  return age < fs::file_time_type::duration::zero() ? fs::file_time_type::duration::zero() : age;
}

// Regular-file entries whose age is within the time to live; a symbolic link is not one.
bool is_fresh_regular_file(const fs::path& path, std::chrono::seconds ttl) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const fs::file_time_type mtime = fs::last_write_time(path, ec);
  if (ec) return false;
  return age_of(mtime) <= ttl;
}

// A run stores an answer it already holds in memory, in well under a second; a temporary
// file untouched for this long (ten times a request's 30 s limit) is a killed run's
// leftover, not another run writing it.
constexpr auto kStaleTemporary = std::chrono::minutes(5);

// Removes the entry's temporary file when it is a regular file last written more than
// kStaleTemporary from now (either way: a clock set back leaves a file from the future).
bool remove_stale_temporary(const fs::path& temp) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(temp, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const fs::file_time_type mtime = fs::last_write_time(temp, ec);
  if (ec) return false;
  const auto now = fs::file_time_type::clock::now();
  if (mtime > now - kStaleTemporary && mtime < now + kStaleTemporary) return false;
  return remove_file(temp).has_value();
}

bool is_cache_file_name(std::string_view name) {
  if (!name.starts_with("discogs_") && !name.starts_with("musicbrainz_")) return false;
  if (name.ends_with(".tmp")) name.remove_suffix(4);
  return name.ends_with(".json") || name.ends_with(".bin");
}

std::string hash_hex(std::string_view bytes) { return fmt::format("{:016x}", fnv1a_64(bytes)); }

}  // namespace

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string sanitize_cache_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size();) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (is_ascii_alnum(c) || c == '-') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '_';
    // A character outside ASCII is one '_', whatever its length in bytes.
    next_code_point(key, i);
  }
  return out;
}

fs::path cache_file_path(const ResponseCache& cache, std::string_view key, std::string_view ext) {
  return cache.dir / text_path(fmt::format("{}.{}", sanitize_cache_key(key), ext));
}

std::optional<std::string> read_cached(const ResponseCache& cache, std::string_view key, std::string_view ext,
                                       std::uint64_t max_bytes) {
  const fs::path path = cache_file_path(cache, key, ext);
  if (!is_fresh_regular_file(path, cache.ttl)) return std::nullopt;
  auto bytes = read_whole_file(path, max_bytes, FollowLinks::No);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<void, std::error_code> write_cached(const ResponseCache& cache, std::string_view key,
                                                  std::string_view ext, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(cache.dir, ec);
  if (ec) return std::unexpected(ec);
  const fs::path path = cache_file_path(cache, key, ext);
  // A link in the entry's place is replaced, one in the temporary file's place refused.
  // Two runs storing one entry never share its temporary file: the second one skips.
  ReplaceOptions options;
  options.temp = TempName::added_suffix(".tmp");
  options.sync = Durability::None;
  options.exclusive_temporary = true;
  auto written = replace_file(path, bytes, options);
  if (!written && written.error() == std::errc::file_exists && remove_stale_temporary(text_path(path_text(path) + ".tmp"))) {
    written = replace_file(path, bytes, options);
  }
  if (!written) return std::unexpected(written.error());
  return {};
}

void prune_cache(const ResponseCache& cache) {
  std::error_code ec;
  fs::directory_iterator it(cache.dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    if (!is_cache_file_name(name_text(path))) continue;
    std::error_code entry_ec;
    const fs::file_status st = fs::symlink_status(path, entry_ec);
    if (entry_ec || !fs::is_regular_file(st)) continue;
    const fs::file_time_type mtime = fs::last_write_time(path, entry_ec);
    if (entry_ec) continue;
    if (age_of(mtime) > cache.ttl) fs::remove(path, entry_ec);
  }
}

std::expected<std::string, DiscogsError> get_text_cached(const DiscogsClient& client, std::string_view key,
                                                         std::string_view address) {
  if (client.cache()) {
    if (auto cached = read_cached(*client.cache(), key, "json", client.max_body_bytes()); cached && is_valid_utf8(*cached)) {
      return std::move(*cached);
    }
  }
  auto body = get_with_retries(client, address);
  if (!body) return std::unexpected(std::move(body.error()));
  if (const auto fault = check_utf8(*body)) {
    return std::unexpected(DiscogsError::not_text(detail::describe_utf8_error(*fault)));
  }
  if (client.cache()) (void)write_cached(*client.cache(), key, "json", *body);
  return std::move(*body);
}

std::expected<std::string, DiscogsError> get_bytes_cached(const DiscogsClient& client, std::string_view address) {
  const std::string key = fmt::format("discogs/images/{}", hash_hex(address));
  if (client.cache()) {
    if (auto cached = read_cached(*client.cache(), key, "bin", client.max_body_bytes())) return std::move(*cached);
  }
  auto body = get_with_retries(client, address);
  if (!body) return std::unexpected(std::move(body.error()));
  if (client.cache()) (void)write_cached(*client.cache(), key, "bin", *body);
  return std::move(*body);
}

}  // namespace varnalo::core::discogs

// The on-disk cache of Discogs answers: one file per answer, fresh for a time to live.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/discogs/error.h"

namespace varnalo::core::discogs {

class DiscogsClient;

struct ResponseCache {
  std::filesystem::path dir;
  std::chrono::seconds ttl{21'600};
};

// FNV-1a, 64 bits, over the bytes.
std::uint64_t fnv1a_64(std::string_view bytes);
// Every character but ASCII letters, digits and '-' becomes one '_'.
std::string sanitize_cache_key(std::string_view key);
// The entry's file in the cache folder: sanitised key, '.', extension ("json" or "bin").
std::filesystem::path cache_file_path(const ResponseCache& cache, std::string_view key, std::string_view ext);

// The entry's bytes when its file exists, is a regular file (not a link), is fresh and
// holds at most `max_bytes` (the client's body cap: no larger answer is ever stored);
// never fails.
std::optional<std::string> read_cached(const ResponseCache& cache, std::string_view key, std::string_view ext,
                                       std::uint64_t max_bytes);
// Stores the bytes through the entry's ".tmp" file, created exclusively and moved over
// the entry. A ".tmp" file already there is another run storing the entry: this write
// then fails with std::errc::file_exists and leaves it alone, unless it is a regular
// file untouched for minutes (a killed run's), which is removed and the write retried once.
std::expected<void, std::error_code> write_cached(const ResponseCache& cache, std::string_view key,
                                                  std::string_view ext, std::string_view bytes);
// Deletes the stale cache files of the folder; other files are left alone. Never fails.
void prune_cache(const ResponseCache& cache);

// A JSON answer as text: from the cache while fresh and valid UTF-8, else requested and
// stored (before anybody parses it). An answer that is not UTF-8 is a Network error.
std::expected<std::string, DiscogsError> get_text_cached(const DiscogsClient& client, std::string_view key,
                                                         std::string_view address);
// An image's bytes, cached under the hash of its address.
std::expected<std::string, DiscogsError> get_bytes_cached(const DiscogsClient& client, std::string_view address);

}  // namespace varnalo::core::discogs

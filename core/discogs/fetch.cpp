// The release fetch: cached text request, strict record reader, release model.
#include "core/discogs/fetch.h"

#include <fmt/format.h>

#include <utility>

#include "core/discogs/cache.h"
#include "core/discogs/client.h"
#include "core/raw_release.h"

namespace varnalo::core::discogs {

// Fetches the release's JSON text through the cache, reads it into a raw record and converts that
// into the Release. A failed request passes its error on unchanged, while a reader failure becomes
// a Parse error.
std::expected<Release, DiscogsError> get_release(const DiscogsClient& client, std::uint64_t id) {
  const std::string key = fmt::format("discogs/releases/{}", id);
  // base_url() has no trailing '/', so this address passes the prefix check by which
  // get_with_retries decides to send the token.
  const std::string address = fmt::format("{}/releases/{}", client.base_url(), id);
  auto text = get_text_cached(client, key, address);
  if (!text) return std::unexpected(std::move(text.error()));
  auto raw = parse_raw_release(*text);
  if (!raw) return std::unexpected(DiscogsError::parse(raw.error().message()));
  return release_from_raw(std::move(*raw));
}

}  // namespace varnalo::core::discogs

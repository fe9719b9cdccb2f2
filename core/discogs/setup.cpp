// Setting up the Discogs client from the environment and the settings.
#include "core/discogs/setup.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/base/text.h"
#include "core/settings.h"

namespace varnalo::core::discogs {

OpenedClient open_discogs_client(const Config& config, const ConfigPaths& paths, bool no_cache,
                                 RetryObserver on_retry_wait) {
  ClientSettings settings;
  settings.on_retry_wait = std::move(on_retry_wait);

  settings.token = discogs_token(config);

  // The API terms cap how old shown data may be; a hand-edited larger value is capped too.
  const std::uint64_t hours = std::min(config.cache_ttl_hours.value_or(default_cache_ttl_hours), default_cache_ttl_hours);
  ResponseCache cache{paths.cache_dir, std::chrono::hours(hours)};
  prune_cache(cache);
  if (!no_cache) settings.cache = std::move(cache);

  if (auto url = read_env("VARNALO_DISCOGS_URL"); url && is_valid_utf8(*url)) settings.base_url = *url;

  const bool has_token = settings.token.has_value();
  return OpenedClient{build_client(std::move(settings)), has_token};
}

}  // namespace varnalo::core::discogs

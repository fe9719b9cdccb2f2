// The run's Discogs client, set up from the environment, the settings and --no-cache.
#pragma once

#include "core/config.h"
#include "core/discogs/client.h"
#include "core/paths.h"

namespace varnalo::core::discogs {

struct OpenedClient {
  DiscogsClient client;
  bool has_token = false;  // a token came from the environment or the settings
};

// Token: VARNALO_DISCOGS_TOKEN, else the trimmed discogs-token setting. Cache: the cache
// folder with min(cache-ttl-hours, 6) hours, pruned now even under `no_cache`, which then
// leaves the client without a cache. Base address: VARNALO_DISCOGS_URL, else the public
// API. Each wait between two tries of a request is told to `on_retry_wait`. Never fails and
// prints nothing.
OpenedClient open_discogs_client(const Config& config, const ConfigPaths& paths, bool no_cache,
                                 RetryObserver on_retry_wait = {});

}  // namespace varnalo::core::discogs

// Fetching one release by its Discogs id.
#pragma once

#include <cstdint>
#include <expected>

#include "core/discogs/error.h"
#include "core/release.h"

namespace varnalo::core::discogs {

class DiscogsClient;

// Through the response cache; the id inside the answer is not compared with `id`.
std::expected<Release, DiscogsError> get_release(const DiscogsClient& client, std::uint64_t id);

}  // namespace varnalo::core::discogs

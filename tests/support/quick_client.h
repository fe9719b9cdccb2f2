// Client settings for tests against the fake service: retries a millisecond apart and no
// pacing, so a test waits only where it asks to.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "core/discogs/client.h"

namespace varnalo::test {

inline core::discogs::ClientSettings quick_client_settings(std::string base_url) {
  core::discogs::ClientSettings s;
  s.base_url = std::move(base_url);
  s.backoff_start = std::chrono::milliseconds(1);
  s.backoff_max = std::chrono::milliseconds(2);
  s.min_interval = std::chrono::milliseconds(0);
  return s;
}

}  // namespace varnalo::test

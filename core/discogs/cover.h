// The release's cover picture, downloaded once before the export.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/release.h"

namespace varnalo::core::discogs {

class DiscogsClient;

struct CoverArt {
  std::vector<std::uint8_t> data;  // the picture file as downloaded
  bool png = false;                // else JPEG
};

// The first image of the release, through the byte cache. The failure is a text for the
// summary: "Discogs has no image for this release", "couldn't download it: {}" or
// "the Discogs image isn't a JPEG or PNG".
std::expected<CoverArt, std::string> fetch_cover_art(const DiscogsClient& client, const Release& release);

}  // namespace varnalo::core::discogs

// The cover download: first image only, told apart by its signature, never decoded.
#include "core/discogs/cover.h"

#include <string_view>

#include "core/discogs/cache.h"
#include "core/discogs/client.h"

namespace varnalo::core::discogs {

namespace {

// Gets the bytes of the release's first image through the byte cache and settles the format from
// their leading bytes alone, so neither the address nor a declared content type matters. Each
// failure comes back as a finished sentence.
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);
constexpr std::string_view kJpegStart("\xFF\xD8\xFF", 3);

}  // namespace

std::expected<CoverArt, std::string> fetch_cover_art(const DiscogsClient& client, const Release& release) {
  if (release.images.empty()) return std::unexpected(std::string("Discogs has no image for this release"));
  auto bytes = get_bytes_cached(client, release.images.front().uri);
  if (!bytes) return std::unexpected("couldn't download it: " + describe_discogs_error(bytes.error()));

  CoverArt cover;
  // Bytes shorter than a signature can't match it, so an empty answer ends in the "isn't a JPEG or
  // PNG" failure.
  if (std::string_view(*bytes).starts_with(kPngSignature)) {
    cover.png = true;
  } else if (!std::string_view(*bytes).starts_with(kJpegStart)) {
    return std::unexpected(std::string("the Discogs image isn't a JPEG or PNG"));
  }
  cover.data.assign(bytes->begin(), bytes->end());
  return cover;
}

}  // namespace varnalo::core::discogs

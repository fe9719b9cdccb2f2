// The program's own record of one Discogs release, built once from the raw record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/raw_release.h"

namespace varnalo::core {

// Where a track duration came from; JSON texts "discogs" and "musicbrainz".
enum class DurationSource { discogs, musicbrainz };

std::string_view duration_source_name(DurationSource source);

struct Label {
  std::string name;                  // trimmed, without a disambiguation suffix
  std::optional<std::string> catno;  // trimmed; absent when empty or "none"
  bool operator==(const Label&) const = default;
};

struct Image {
  bool primary = false;
  std::string uri;  // never empty
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool operator==(const Image&) const = default;
};

struct Credit {
  std::string name;
  std::string role;                   // trimmed, never empty
  std::optional<std::string> tracks;  // positions it applies to; absent: the whole release
  bool operator==(const Credit&) const = default;
};

struct Track {
  std::string position;
  std::string title;
  std::optional<std::string> artist;                // its own or its enclosing entry's artists
  std::optional<std::uint64_t> duration;            // whole seconds; JSON key "duration_secs"
  std::optional<DurationSource> duration_source;    // present exactly when duration is
  std::vector<Credit> credits;
  bool operator==(const Track&) const = default;
};

struct Release {
  std::uint64_t discogs_id = 0;
  std::optional<std::uint64_t> master_id;
  std::string title;
  std::string artist;
  std::optional<std::uint32_t> year;
  std::optional<std::string> released;
  std::optional<std::string> country;
  std::vector<Label> labels;
  std::vector<std::string> formats;
  std::vector<std::string> genres;
  std::vector<std::string> styles;
  std::vector<std::string> barcodes;
  std::vector<Image> images;     // primary pictures first
  std::vector<Credit> credits;   // release-wide
  std::vector<Track> tracks;     // playable tracks, sub-tracks in place of their entry
  std::string url;
  bool operator==(const Release&) const = default;
};

// The whole conversion; never fails.
Release release_from_raw(RawRelease raw);

// Appends the tracks of one tracklist entry, depth first; `inherited` are the artists of
// the nearest enclosing entry that has any.
void flatten_tracks(const RawTrack& entry, std::span<const RawArtist> inherited, std::vector<Track>& out);

// 'Foo (2)' joined by '&' to 'Bar' credited as 'The Bar' gives 'Foo & The Bar'.
std::string join_artist_credits(std::span<const RawArtist> artists);

// Trimmed, without the last ' (digits)' suffix.
std::string strip_name_suffix(std::string_view name);

// '2×Vinyl, LP, Album, Gatefold'.
std::string format_description(const RawFormat& format);

// Absent when the role is empty after trimming.
std::optional<Credit> credit_from_raw(const RawArtist& artist);

// The ASCII digits of the text, in order.
std::string digits_only(std::string_view text);

}  // namespace varnalo::core

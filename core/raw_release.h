// The Discogs release document as read from the API: only the keys the program uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace varnalo::core {

// An artist credit of a release or track (artists and extraartists).
struct RawArtist {
  std::string name;
  std::string anv;     // the name as credited on this release
  std::string join;    // joins this artist to the next one
  std::string role;    // extraartists only
  std::string tracks;  // extraartists only: the positions the credit applies to
  bool operator==(const RawArtist&) const = default;
};

struct RawLabel {
  std::string name;
  std::string catno;
  bool operator==(const RawLabel&) const = default;
};

struct RawFormat {
  std::string name;
  std::optional<std::string> qty;
  std::vector<std::string> descriptions;
  std::optional<std::string> text;
  bool operator==(const RawFormat&) const = default;
};

struct RawIdentifier {
  std::string type;
  std::string value;
  bool operator==(const RawIdentifier&) const = default;
};

struct RawImage {
  std::string type;
  std::string uri;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool operator==(const RawImage&) const = default;
};

// One tracklist entry: a track, a heading, or an index entry holding sub-tracks.
struct RawTrack {
  std::string position;
  std::string type_;
  std::string title;
  std::string duration;
  std::vector<RawArtist> artists;
  std::vector<RawArtist> extraartists;
  std::vector<RawTrack> sub_tracks;
  bool operator==(const RawTrack&) const = default;
};

struct RawRelease {
  std::uint64_t id = 0;
  std::string title;
  std::optional<std::uint32_t> year;
  std::optional<std::string> released;
  std::optional<std::string> country;
  std::optional<std::string> uri;
  std::optional<std::uint64_t> master_id;
  std::vector<RawArtist> artists;
  std::vector<RawArtist> extraartists;
  std::vector<RawLabel> labels;
  std::vector<RawFormat> formats;
  std::vector<std::string> genres;
  std::vector<std::string> styles;
  std::vector<RawIdentifier> identifiers;
  std::vector<RawImage> images;
  std::vector<RawTrack> tracklist;
  bool operator==(const RawRelease&) const = default;
};

// Reads one release document (an object, or the array form of the record), with nothing
// but white space after it; any broken rule refuses the whole document.
JsonResult<RawRelease> parse_raw_release(std::string_view text);

// Record readers, for documents that embed a release.
JsonResult<void> read_json(JsonReader& r, RawArtist& out);
JsonResult<void> read_json(JsonReader& r, RawLabel& out);
JsonResult<void> read_json(JsonReader& r, RawFormat& out);
JsonResult<void> read_json(JsonReader& r, RawIdentifier& out);
JsonResult<void> read_json(JsonReader& r, RawImage& out);
JsonResult<void> read_json(JsonReader& r, RawTrack& out);
JsonResult<void> read_json(JsonReader& r, RawRelease& out);

}  // namespace varnalo::core

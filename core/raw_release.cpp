// Field tables of the Discogs release records, in the order of their array form.
#include "core/raw_release.h"

namespace varnalo::core {

// The list gives each key its target member, and its order is also the order of the values in the
// array form, so a new key must go in at its place there.
JsonResult<void> read_json(JsonReader& r, RawArtist& out) {
  return r.record("RawArtist", {required_field("name", out.name), optional_field("anv", out.anv),
                                optional_field("join", out.join), optional_field("role", out.role),
                                optional_field("tracks", out.tracks)});
}

// release_from_raw later drops a catno that is blank or "none", so a label without one ends up the
// same as one that says so.
JsonResult<void> read_json(JsonReader& r, RawLabel& out) {
  return r.record("RawLabel", {required_field("name", out.name), optional_field("catno", out.catno)});
}

// qty and text are optional members, so format_description can tell a format that lacks them from
// one that has them.
JsonResult<void> read_json(JsonReader& r, RawFormat& out) {
  return r.record("RawFormat", {required_field("name", out.name), optional_field("qty", out.qty),
                                optional_field("descriptions", out.descriptions), optional_field("text", out.text)});
}

// Both keys are required: release_from_raw picks barcodes by type and takes their digits from
// value, so an entry lacking either would be of no use.
JsonResult<void> read_json(JsonReader& r, RawIdentifier& out) {
  return r.record("RawIdentifier", {required_field("type", out.type), required_field("value", out.value)});
}

// The type is required because it decides which pictures are primary. An image without a uri can
// still be read here; release_from_raw leaves it out.
JsonResult<void> read_json(JsonReader& r, RawImage& out) {
  return r.record("RawImage", {required_field("type", out.type), optional_field("uri", out.uri),
                               optional_field("width", out.width), optional_field("height", out.height)});
}

// No key is required, since tracks, headings and index entries share this record; flatten_tracks
// tells them apart by type_ and sub_tracks. The sub-tracks are RawTrack records themselves, so
// entries can nest.
JsonResult<void> read_json(JsonReader& r, RawTrack& out) {
  return r.record("RawTrack", {optional_field("position", out.position), optional_field("type_", out.type_),
                               optional_field("title", out.title), optional_field("duration", out.duration),
                               optional_field("artists", out.artists), optional_field("extraartists", out.extraartists),
                               optional_field("sub_tracks", out.sub_tracks)});
}

// Only the id must be present. The remaining gaps are settled in release_from_raw, for example a
// missing uri becomes the page address built from the id.
JsonResult<void> read_json(JsonReader& r, RawRelease& out) {
  return r.record("RawRelease",
                  {required_field("id", out.id), optional_field("title", out.title), optional_field("year", out.year),
                   optional_field("released", out.released), optional_field("country", out.country),
                   optional_field("uri", out.uri), optional_field("master_id", out.master_id),
                   optional_field("artists", out.artists), optional_field("extraartists", out.extraartists),
                   optional_field("labels", out.labels), optional_field("formats", out.formats),
                   optional_field("genres", out.genres), optional_field("styles", out.styles),
                   optional_field("identifiers", out.identifiers), optional_field("images", out.images),
                   optional_field("tracklist", out.tracklist)});
}

JsonResult<RawRelease> parse_raw_release(std::string_view text) { return parse_json<RawRelease>(text); }

}  // namespace varnalo::core

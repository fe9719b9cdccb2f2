// Building the release model from the Discogs record: cleaned texts, a flat track list.
#include "core/release.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/base/text.h"
#include "core/release_ref.h"

namespace varnalo::core {

namespace {

// A plain range test does not depend on the locale and takes negative char values, which
// std::isdigit does not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The credited name: the name variation when it has text, else the name.
std::string display_name(const RawArtist& artist) {
  // The trim here only decides whether the variation has text; strip_name_suffix trims the chosen
  // name itself. An anv of two spaces therefore falls back to the name.
  return strip_name_suffix(trim(artist.anv).empty() ? artist.name : artist.anv);
}

// A quantity of 2 or more, written as digits after at most one '+', within 32 bits.
std::optional<std::uint32_t> multiple_quantity(const std::optional<std::string>& qty) {
  if (!qty) return std::nullopt;
  std::string_view digits = *qty;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value at 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  // Quantities 0 and 1 count as no multiple, so format_description prints the bare format name for
  // them.
  if (value < 2) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

// The switch has no default label, so the compiler can warn when a new source is not handled; the
// return after it covers values outside the enum.
std::string_view duration_source_name(DurationSource source) {
  switch (source) {
    case DurationSource::discogs:
      return "discogs";
    case DurationSource::musicbrainz:
      return "musicbrainz";
  }
  return "discogs";
}

std::string strip_name_suffix(std::string_view name) {
  const std::string_view t = trim(name);
  // The last ' (' is taken, so only one suffix goes: 'Foo (2) (3)' becomes 'Foo (2)'.
  const std::size_t open = t.rfind(" (");
  if (open == std::string_view::npos || !t.ends_with(')')) return std::string(t);
  // For 'Foo (2)' the size is 7 and open is 3, so this takes one character from index 5, the '2'.
  // The closing bracket lies after the ' (', so the length cannot wrap below zero.
  const std::string_view inside = t.substr(open + 2, t.size() - open - 3);
  // The emptiness test is needed because all_of is true for an empty range; without it 'Foo ()'
  // would lose its brackets.
  if (inside.empty() || !std::all_of(inside.begin(), inside.end(), is_digit)) return std::string(t);
  return std::string(t.substr(0, open));
}

std::string join_artist_credits(std::span<const RawArtist> artists) {
  std::string out;
  for (std::size_t i = 0; i < artists.size(); ++i) {
    if (i > 0) {
      // The joining text belongs to the artist before it, so the join of the last artist is never
      // used.
      const std::string_view join = trim(artists[i - 1].join);
      // A comma is written without a space before it; other joins get a space on both sides, so
      // '&' gives 'Foo & Bar'.
      if (join.empty() || join == ",") {
        out += ", ";
      } else {
        out += ' ';
        out += join;
        out += ' ';
      }
    }
    out += display_name(artists[i]);
  }
  return out;
}

std::string format_description(const RawFormat& format) {
  std::string out;
  if (const auto qty = multiple_quantity(format.qty)) {
    // The parsed number is printed, not the source text, so a quantity of '+2' shows as '2×Vinyl'.
    out = std::to_string(*qty) + "\u00d7" + format.name;
  } else {
    out = format.name;
  }
  for (const std::string& description : format.descriptions) {
    out += ", ";
    out += description;
  }
  if (format.text) {
    if (const std::string_view text = trim(*format.text); !text.empty()) {
      out += ", ";
      out += text;
    }
  }
  return out;
}

// Serves both release-wide and track credits. Blank tracks become an absent value, which stands
// for the whole release.
std::optional<Credit> credit_from_raw(const RawArtist& artist) {
  const std::string_view role = trim(artist.role);
  if (role.empty()) return std::nullopt;
  return Credit{display_name(artist), std::string(role), non_empty(trim(artist.tracks))};
}

std::string digits_only(std::string_view text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out), is_digit);
  return out;
}

void flatten_tracks(const RawTrack& entry, std::span<const RawArtist> inherited, std::vector<Track>& out) {
  // An entry's own artists replace the inherited ones rather than adding to them. The span only
  // points into the raw entry, which must outlive the call.
  const std::span<const RawArtist> artists = entry.artists.empty() ? inherited : std::span<const RawArtist>(entry.artists);
  // An entry with sub-tracks adds no track of its own, whatever its type_ says; it only passes its
  // artists down.
  if (!entry.sub_tracks.empty()) {
    for (const RawTrack& sub : entry.sub_tracks) flatten_tracks(sub, artists, out);
    return;
  }
  // Headings and other entries that are not tracks end here.
  if (entry.type_ != "track") return;

  Track track;
  track.position = std::string(trim(entry.position));
  track.title = std::string(trim(entry.title));
  track.artist = artists.empty() ? std::nullopt : non_empty(join_artist_credits(artists));
  track.duration = parse_duration(entry.duration);
  // Set only together with a duration, which keeps the rule that one is present exactly when the
  // other is.
  if (track.duration) track.duration_source = DurationSource::discogs;
  for (const RawArtist& credit : entry.extraartists) {
    if (auto c = credit_from_raw(credit)) track.credits.push_back(std::move(*c));
  }
  out.push_back(std::move(track));
}

Release release_from_raw(RawRelease raw) {
  Release release;
  release.discogs_id = raw.id;

  // The top-level artists are not passed in, so a track without artists of its own or of an
  // enclosing entry has no artist.
  for (const RawTrack& entry : raw.tracklist) flatten_tracks(entry, {}, release.tracks);

  for (const RawLabel& entry : raw.labels) {
    Label label{strip_name_suffix(entry.name), std::nullopt};
    if (const std::string_view catno = trim(entry.catno); !catno.empty() && catno != "none") {
      label.catno = std::string(catno);
    }
    // The whole label is compared after cleaning, so one name with two catalogue numbers stays as
    // two labels, while 'Foo (2)' and 'Foo' with the same number become one.
    if (std::find(release.labels.begin(), release.labels.end(), label) == release.labels.end()) {
      release.labels.push_back(std::move(label));
    }
  }

  for (const RawIdentifier& identifier : raw.identifiers) {
    if (identifier.type != "Barcode") continue;
    std::string digits = digits_only(identifier.value);
    // Duplicates are found on the bare digits, so '5 012' and '5012' give one barcode.
    if (digits.empty() || std::find(release.barcodes.begin(), release.barcodes.end(), digits) != release.barcodes.end()) {
      continue;
    }
    release.barcodes.push_back(std::move(digits));
  }

  for (const RawImage& entry : raw.images) {
    if (entry.uri.empty()) continue;
    release.images.push_back(Image{entry.type == "primary", entry.uri, entry.width, entry.height});
  }
  // The stable form keeps the source order among the primary pictures and among the others.
  std::stable_partition(release.images.begin(), release.images.end(), [](const Image& i) { return i.primary; });

  release.artist = join_artist_credits(raw.artists);
  // Compared after the suffix is gone, so 'Various (2)' is renamed too, but a longer credit that
  // contains the word is not.
  if (release.artist == "Various") release.artist = "Various Artists";
  release.title = std::string(trim(raw.title));
  // A year or master id of 0 is treated as unknown and left absent.
  if (raw.year && *raw.year != 0) release.year = raw.year;
  if (raw.master_id && *raw.master_id != 0) release.master_id = raw.master_id;
  if (raw.released && !raw.released->empty()) release.released = std::move(raw.released);
  if (raw.country && !raw.country->empty()) release.country = std::move(raw.country);

  for (const RawFormat& format : raw.formats) release.formats.push_back(format_description(format));
  release.genres = std::move(raw.genres);
  release.styles = std::move(raw.styles);

  for (const RawArtist& entry : raw.extraartists) {
    if (auto credit = credit_from_raw(entry)) release.credits.push_back(std::move(*credit));
  }

  release.url = raw.uri && !raw.uri->empty() ? std::move(*raw.uri) : release_page_url(raw.id);
  return release;
}

}  // namespace varnalo::core

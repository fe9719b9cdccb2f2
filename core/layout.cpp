// Sides and discs from track positions, and the track lists of credits.
#include "core/layout.h"

#include <algorithm>
#include <iterator>

#include "core/base/text.h"

namespace varnalo::core {

namespace {

// Track positions such as "A1" are turned into sides by their leading letters, and sides into
// discs by pairing them in order of first appearance. build_layout drives this, using
// split_position for the side name and side_duration for the length, and refers to tracks by their
// index in the release. credit_applies_to is independent of the layout: it resolves a credit's
// track list against a list of positions through find_position, so ranges follow the order of that
// list and not the alphabet.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

struct Group {
  std::string name;
  std::vector<std::uint64_t> tracks;
};

}  // namespace

// The result is a view into `text` and lives only as long as it: "AA2" gives "AA", "12" gives an
// empty view.
std::string_view leading_letters(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_ascii_letter(text[n])) ++n;
  return text.substr(0, n);
}

std::optional<std::string> split_position(std::string_view position) {
  const std::string_view letters = leading_letters(trim(position));
  if (letters.empty()) return std::nullopt;
  std::string side(letters);
  std::transform(side.begin(), side.end(), side.begin(), ascii_upper);
  return side;
}

// One track without a duration makes the whole side unknown, since a partial sum would pass for a
// real length. An empty list gives 0.
std::optional<std::uint64_t> side_duration(std::span<const std::uint64_t> track_indices, const Release& release) {
  std::uint64_t total = 0;
  for (const std::uint64_t index : track_indices) {
    if (index >= release.tracks.size()) return std::nullopt;
    const auto& duration = release.tracks[index].duration;
    if (!duration) return std::nullopt;
    // A sum past 64 bits has no meaning as a side length; treat it as unknown.
    if (__builtin_add_overflow(total, *duration, &total)) return std::nullopt;
  }
  return total;
}

Layout build_layout(const Release& release) {
  Layout layout;
  std::string current;
  // Finds the first lettered side in advance, so that unlettered tracks before it join that side:
  // "1", "A1" both go to A. With no letters at all, everything lands in one side with an empty
  // name.
  for (const Track& track : release.tracks) {
    if (auto side = split_position(track.position)) {
      current = std::move(*side);
      layout.sided = true;
      break;
    }
  }

  std::vector<Group> groups;
  for (std::size_t i = 0; i < release.tracks.size(); ++i) {
    // A track without letters stays on the side of the track before it. Groups are matched by
    // name, so A1, B1, A2 gives A the indices 0 and 2.
    if (auto side = split_position(release.tracks[i].position)) current = std::move(*side);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == current; });
    if (group == groups.end()) {
      groups.push_back(Group{current, {}});
      group = std::prev(groups.end());
    }
    group->tracks.push_back(i);
  }

  std::uint32_t before_on_disc = 0;  // tracks on the earlier sides of the current disc
  for (std::size_t k = 0; k < groups.size(); ++k) {
    // Two sides to a disc: groups 0 and 1 give disc 1, groups 2 and 3 give disc 2.
    const auto disc_number = static_cast<std::uint32_t>(k / 2 + 1);
    if (layout.discs.empty() || layout.discs.back().number != disc_number) {
      layout.discs.push_back(Disc{disc_number, {}});
      before_on_disc = 0;
    }
    Side side;
    side.name = groups[k].name;
    for (std::size_t n = 0; n < groups[k].tracks.size(); ++n) {
      side.tracks.push_back(
          SideTrack{groups[k].tracks[n], disc_number, static_cast<std::uint32_t>(1 + n + before_on_disc)});
    }
    side.expected_duration = side_duration(groups[k].tracks, release);
    // Numbering runs on across a disc: with three tracks on A, the first on B is number 4.
    before_on_disc += static_cast<std::uint32_t>(groups[k].tracks.size());
    layout.discs.back().sides.push_back(std::move(side));
  }
  return layout;
}

std::optional<std::size_t> find_position(std::span<const std::string> positions, std::string_view needle) {
  const std::string_view wanted = trim(needle);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (ascii_iequals(positions[i], wanted)) return i;
  }
  return std::nullopt;
}

bool credit_applies_to(const Credit& credit, std::string_view position, std::span<const std::string> positions) {
  // A credit without a track list covers the whole release.
  if (!credit.tracks) return true;
  const auto own = find_position(positions, position);
  if (!own) return false;

  const std::string_view list = *credit.tracks;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string_view piece = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (const std::size_t to = piece.find(" to "); to != std::string_view::npos) {
      const auto first = find_position(positions, piece.substr(0, to));
      const auto last = find_position(positions, piece.substr(to + 4));
      // Both ends are inclusive. With positions A1, A2, A3, B1, the list "A1 to A3" spans 0 to 2,
      // so A2 at 1 matches and B1 at 3 does not. A range with an unknown or reversed end matches
      // nothing.
      if (first && last && *first <= *own && *own <= *last) return true;
    } else if (find_position(positions, piece) == own) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

}  // namespace varnalo::core

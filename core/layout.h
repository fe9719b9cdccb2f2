// The physical layout of a release: its tracks grouped into sides and discs by position.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/release.h"

namespace varnalo::core {

struct SideTrack {
  std::uint64_t track_index = 0;  // into Release.tracks
  std::uint32_t disc_number = 0;
  std::uint32_t track_number = 0;  // from 1 on each disc, across its sides in side order
  bool operator==(const SideTrack&) const = default;
};

struct Side {
  std::string name;  // upper-case side letters; empty when the release names no sides
  std::vector<SideTrack> tracks;                 // never empty
  std::optional<std::uint64_t> expected_duration;  // seconds; JSON key "expected_duration_secs"
  bool operator==(const Side&) const = default;
};

struct Disc {
  std::uint32_t number = 0;  // from 1
  std::vector<Side> sides;   // one or two
  bool operator==(const Disc&) const = default;
};

struct Layout {
  std::vector<Disc> discs;
  bool sided = false;  // some track position begins with a side letter
  bool operator==(const Layout&) const = default;
};

Layout build_layout(const Release& release);

// The upper-cased leading ASCII letters of the trimmed position ('a-1' gives 'A', 'CD1'
// gives 'CD'); nothing when it does not begin with one.
std::optional<std::string> split_position(std::string_view position);

// The leading ASCII letters of the text, unchanged.
std::string_view leading_letters(std::string_view text);

// The sum of the tracks' durations; absent when one lacks a duration or the sum would
// not fit in 64 bits.
std::optional<std::uint64_t> side_duration(std::span<const std::uint64_t> track_indices, const Release& release);

// Index of the first position equal to the trimmed needle, ignoring ASCII case.
std::optional<std::size_t> find_position(std::span<const std::string> positions, std::string_view needle);

// Whether the credit applies to the track at `position`; `positions` are those of all the
// release's tracks in release order. Track lists read like 'A1 to A3, B2'.
bool credit_applies_to(const Credit& credit, std::string_view position, std::span<const std::string> positions);

}  // namespace varnalo::core

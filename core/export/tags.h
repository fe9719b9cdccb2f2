// Tags and cover pictures: one file's tag list, its FLAC metadata blocks or WAV tag
// chunks, and the cover encoded once per export.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/discogs/cover.h"
#include "core/release.h"

namespace varnalo::core::export_ {

using Bytes = std::vector<std::uint8_t>;
// Byte strings shared between files without copying (the cover is encoded once).
using SharedBytes = std::shared_ptr<const Bytes>;

// The tags of one file: ordered (key, value) pairs; a key may hold several values.
class TagList {
 public:
  // Trims the value; adds nothing when it is blank or the same pair is already there.
  void push(std::string_view key, std::string_view value);

  std::optional<std::string> first_value(std::string_view key) const;
  std::vector<std::string> values_of(std::string_view key) const;

  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }
  std::size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }

  friend bool operator==(const TagList&, const TagList&) = default;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

struct TagNumbers {
  std::uint32_t track_number = 0;
  std::uint32_t track_total = 0;
  std::uint32_t disc_number = 0;
  std::uint32_t disc_total = 0;
};

// The cover in the form the export's output format needs: a whole FLAC PICTURE block
// (header and body), or one ID3v2.4 APIC frame (header and body).
struct EncodedCover {
  enum class Form { Flac, Id3 };
  Form form = Form::Flac;
  SharedBytes bytes;
};

// The tags of one file: the release's data, then the credits that apply. `track` is one
// of the release's tracks, or null for a side's hidden audio.
TagList build_tags(const Release& release, const Track* track, const TagNumbers& numbers);

// What the picture's own header says; all 0 when it can't be read.
struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;    // bits per pixel
  std::uint32_t colours = 0;  // palette entries of an indexed image, else 0

  friend bool operator==(const ImageHeader&, const ImageHeader&) = default;
};

// Reads a PNG's IHDR/PLTE or a JPEG's SOF header; the bytes are untrusted.
ImageHeader read_image_header(std::span<const std::uint8_t> image, bool png);

// FLAC block types written here.
inline constexpr std::uint8_t kFlacPadding = 1;
inline constexpr std::uint8_t kFlacVorbisComment = 4;
inline constexpr std::uint8_t kFlacPicture = 6;

// One FLAC metadata block with the last-block flag clear, or
// "a tag block is over FLAC's 16 MB limit".
std::expected<Bytes, std::string> metadata_block(std::uint8_t type,
                                                 std::span<const std::uint8_t> body);

// The metadata blocks in file order: VORBIS_COMMENT, the cover's PICTURE, PADDING.
std::expected<std::vector<SharedBytes>, std::string> flac_metadata_blocks(
    const TagList& tags, const std::optional<EncodedCover>& cover);

// The bytes after a WAV file's audio, as three parts written one after the other: the
// "ID3 " chunk up to the end of its text frames; the shared cover frame (or nothing);
// the ID3 padding with the chunk's pad byte and the LIST/INFO chunk. A part may be empty.
std::expected<std::vector<SharedBytes>, std::string> wav_tag_chunks(
    const TagList& tags, const std::optional<EncodedCover>& cover);

// The cover as the output format needs it (FLAC PICTURE block or ID3 APIC frame), made
// once per export and shared by every file.
std::expected<EncodedCover, std::string> encode_cover(const discogs::CoverArt& cover, bool flac);

// "{}/{}", the number alone without a total, none without a number.
std::optional<std::string> number_with_total(const std::optional<std::string>& number,
                                             const std::optional<std::string>& total);

// ID3v2.4 frames being built, each its 4-letter id and its body.
struct Id3Frame {
  std::array<char, 4> id{};
  Bytes body;
};
using Id3Frames = std::vector<Id3Frame>;

// Adds one UTF-8 text frame.
void insert_text_frame(Id3Frames& frames, std::string_view frame_id, std::string_view text);

}  // namespace varnalo::core::export_

// Tags and cover pictures: one file's tag list, its FLAC metadata blocks or WAV tag
// chunks, and the cover encoded once per export.
#include "core/export/tags.h"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/version.h"
#include "core/layout.h"

namespace varnalo::core::export_ {
namespace {

// FLAC stores a block's length in 24 bits, so 16777215 bytes is the largest body that can be
// written.
constexpr std::size_t kFlacBodyLimit = 1u << 24;          // a body must be shorter
constexpr std::uint64_t kSynchsafeMax = 0x0FFFFFFF;        // largest 28-bit size
constexpr std::size_t kId3Padding = 1024;
constexpr std::size_t kFlacPaddingBytes = 1024;
constexpr std::uint64_t kRiffChunkMax = 0xFFFFFFFFull;
constexpr std::uint8_t kUtf8Encoding = 3;
constexpr std::uint8_t kFrontCover = 3;

void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void put_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_be32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Each byte carries seven bits with its top bit clear: 300 is 2 * 128 + 44 and becomes 0, 0, 2,
// 44. Bits above the 28th are dropped, so callers compare the size with kSynchsafeMax first.
void put_synchsafe(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>((v >> (7 * i)) & 0x7F));
}

// There is no bounds check here: the caller makes sure that four bytes exist from `at` on.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 8 | b[at + 1];
}

std::string_view mime_type(bool png) { return png ? "image/png" : "image/jpeg"; }

// ---- image headers ----

ImageHeader png_header(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Signature, IHDR length and type, 13 bytes of IHDR.
  if (b.size() < 8 + 8 + 13 || !std::equal(kSignature, kSignature + 8, b.begin())) return {};
  // IHDR must be the first chunk, which is what makes the fixed offsets below valid: width at 16,
  // height at 20, bit depth at 24 and colour type at 25.
  if (be32(b, 8) < 13 || !std::equal(b.begin() + 12, b.begin() + 16, "IHDR")) return {};
  const std::uint32_t bit_depth = b[24];
  std::uint32_t channels = 0;
  switch (b[25]) {
    case 0: channels = 1; break;  // grey
    case 2: channels = 3; break;  // RGB
    case 3: channels = 1; break;  // palette index
    case 4: channels = 2; break;  // grey and alpha
    case 6: channels = 4; break;  // RGBA
    default: return {};
  }
  // Depth is bits per pixel: 8-bit RGB gives 24 and 8-bit RGBA gives 32. The colour count stays 0
  // unless the image has a palette.
  ImageHeader h{be32(b, 16), be32(b, 20), bit_depth * channels, 0};
  if (b[25] != 3) return h;
  // The palette follows IHDR, before the image data; walk the chunks to it.
  std::size_t at = 8;
  // `at` never passes the end of the image, so the unsigned subtraction can't wrap. Twelve bytes
  // are the length, type and CRC of a chunk without data.
  while (b.size() - at >= 12) {
    const std::uint64_t length = be32(b, at);
    const auto type = b.subspan(at + 4, 4);
    if (std::equal(type.begin(), type.end(), "PLTE")) {
      // A palette entry takes three bytes, so a PLTE of 768 bytes holds 256 colours.
      h.colours = static_cast<std::uint32_t>(length / 3);
      break;
    }
    if (std::equal(type.begin(), type.end(), "IDAT")) break;
    const std::uint64_t next = at + 12 + length;  // header, data and CRC
    // A chunk that runs past the end stops the walk; the size and depth already read are still
    // returned, with 0 colours.
    if (next > b.size()) break;
    at = static_cast<std::size_t>(next);
  }
  return h;
}

// Frame headers use the codes C0 to CF except three: C4 defines Huffman tables, C8 is reserved and
// CC sets arithmetic coding conditions.
bool is_sof(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the marker segments from the start of the image to the first frame header, the one segment
// that holds the dimensions. Anything malformed on the way gives the default header, not an error.
ImageHeader jpeg_header(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return {};
  std::size_t at = 2;
  while (at + 1 < b.size()) {
    if (b[at] != 0xFF) return {};
    const std::uint8_t marker = b[at + 1];
    // A marker may be preceded by any number of FF bytes; stepping by one pairs the last of them
    // with the marker code.
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return {};  // end of image or scan before a frame
    if (at + 4 > b.size()) return {};
    const std::size_t length = be16(b, at + 2);
    // The length counts its own two bytes but not the two of the marker. A segment at 2 with
    // length 16 therefore ends at 20, where the next marker is expected.
    if (length < 2 || at + 2 + length > b.size()) return {};
    if (is_sof(marker)) {
      // Eight bytes cover the length, precision, height, width and component count. With the check
      // above, this keeps the reads up to at + 9 inside the image.
      if (length < 8) return {};
      const std::uint32_t precision = b[at + 4];
      const std::uint32_t height = be16(b, at + 5);
      const std::uint32_t width = be16(b, at + 7);
      const std::uint32_t components = b[at + 9];
      // Three components of 8 bits give a depth of 24; a JPEG has no palette, so its colour count
      // is 0.
      return ImageHeader{width, height, precision * components, 0};
    }
    at += 2 + length;
  }
  return {};
}

// ---- ID3v2.4 ----

void add_frame(Id3Frames& frames, std::string_view id, Bytes body) {
  Id3Frame f;
  std::copy_n(id.begin(), std::min<std::size_t>(4, id.size()), f.id.begin());
  f.body = std::move(body);
  frames.push_back(std::move(f));
}

// The zero byte ends the description, so a reader can tell the tag's key from its text.
void insert_txxx(Id3Frames& frames, std::string_view description, std::string_view text) {
  Bytes body{kUtf8Encoding};
  put_text(body, description);
  body.push_back(0);
  put_text(body, text);
  add_frame(frames, "TXXX", std::move(body));
}

// One or more decimal digits, optionally after one "+", read as 0..65535.
std::optional<std::uint32_t> year_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after every digit keeps the value from overflowing: it is at most 655359 before it
    // is refused. Leading zeros do no harm, so "0001999" reads as 1999.
    if (value > 65535) return std::nullopt;
  }
  return value;
}

// The frames as they appear inside a tag (each 10-byte header and body), no padding.
std::expected<Bytes, std::string> serialize_frames(const Id3Frames& frames) {
  Bytes out;
  for (const Id3Frame& f : frames) {
    // The size field holds 28 bits, so a larger body has to be refused before put_synchsafe would
    // cut its size.
    if (f.body.size() > kSynchsafeMax) return std::unexpected("an ID3 frame is over its 256 MB limit");
    out.insert(out.end(), f.id.begin(), f.id.end());
    put_synchsafe(out, static_cast<std::uint32_t>(f.body.size()));
    out.push_back(0);  // flags
    out.push_back(0);
    out.insert(out.end(), f.body.begin(), f.body.end());
  }
  return out;
}

// An empty result means the key has no frame of its own; wav_tag_chunks then writes it as TXXX
// under its own name.
std::string_view id3_frame_for(std::string_view key) {
  struct Entry {
    std::string_view key, frame;
  };
  static constexpr Entry kFrames[] = {
      {"TITLE", "TIT2"},    {"ARTIST", "TPE1"},   {"ALBUMARTIST", "TPE2"},
      {"ALBUM", "TALB"},    {"DATE", "TDRC"},     {"GENRE", "TCON"},
      {"LABEL", "TPUB"},    {"COMPOSER", "TCOM"}, {"LYRICIST", "TEXT"},
      {"CONDUCTOR", "TPE3"}, {"REMIXER", "TPE4"},
  };
  for (const Entry& e : kFrames) {
    if (e.key == key) return e.frame;
  }
  return {};
}

// ---- RIFF INFO ----

std::expected<Bytes, std::string> info_chunk(const TagList& tags) {
  struct Entry {
    std::string_view id, key, separator;
  };
  static constexpr Entry kEntries[] = {
      {"INAM", "TITLE", ""}, {"IART", "ARTIST", ""},  {"IPRD", "ALBUM", ""},
      {"ICRD", "DATE", ""},  {"IGNR", "GENRE", "; "}, {"ITRK", "TRACKNUMBER", ""},
  };
  Bytes entries;
  // Of these keys build_tags gives more than one value only to GENRE, so only that entry needs a
  // separator. Keys without a value leave no entry.
  for (const Entry& e : kEntries) {
    const std::vector<std::string> values = tags.values_of(e.key);
    if (values.empty()) continue;
    const std::string value = join(values, e.separator);
    // The stored size includes the terminating zero but not the padding that brings the next entry
    // to an even offset. "Acid" has size 5 and gets one pad byte; "Dub" has size 4 and gets none.
    const std::uint64_t size = value.size() + 1;
    if (size > kRiffChunkMax) return std::unexpected("the INFO list is over the 4 GB chunk limit");
    put_text(entries, e.id);
    put_le32(entries, static_cast<std::uint32_t>(size));
    put_text(entries, value);
    entries.push_back(0);
    if (size % 2 == 1) entries.push_back(0);
  }
  // With no entries there is no LIST chunk at all, rather than an empty one.
  if (entries.empty()) return Bytes{};
  // The extra four bytes are the "INFO" type, which belongs to the chunk's data. The entries are
  // already padded, so the chunk's size is even.
  const std::uint64_t size = 4 + static_cast<std::uint64_t>(entries.size());
  if (size > kRiffChunkMax) return std::unexpected("the INFO list is over the 4 GB chunk limit");
  Bytes chunk;
  put_text(chunk, "LIST");
  put_le32(chunk, static_cast<std::uint32_t>(size));
  put_text(chunk, "INFO");
  chunk.insert(chunk.end(), entries.begin(), entries.end());
  return chunk;
}

// Lengths in here are little-endian, as the Vorbis comment format wants, although the FLAC block
// header around them is big-endian.
Bytes vorbis_comment_body(const TagList& tags) {
  const std::string vendor = std::string("Varnalo ").append(program_version);
  Bytes body;
  body.reserve(8 + vendor.size());  // the vendor string and the two counts
  put_le32(body, static_cast<std::uint32_t>(vendor.size()));
  put_text(body, vendor);
  put_le32(body, static_cast<std::uint32_t>(tags.size()));
  for (const auto& [key, value] : tags.pairs()) {
    // Lengths past 4 GB only happen far beyond the 16 MB block limit checked afterwards.
    put_le32(body, static_cast<std::uint32_t>(key.size() + 1 + value.size()));
    put_text(body, key);
    body.push_back('=');
    put_text(body, value);
    // Stopping early leaves fewer entries than the count written above, but such a body has
    // reached the limit, so metadata_block refuses it and it never gets into a file.
    if (body.size() >= kFlacBodyLimit) break;
  }
  return body;
}

// The key a credit role piece maps to, compared before " [", trimmed, in ASCII lower case.
std::optional<std::string_view> credit_role_key(std::string_view piece) {
  struct Entry {
    std::string_view role, key;
  };
  static constexpr Entry kRoles[] = {
      {"remix", "REMIXER"},          {"conductor", "CONDUCTOR"},       {"arranged by", "ARRANGER"},
      {"engineer", "ENGINEER"},      {"recorded by", "ENGINEER"},      {"recording engineer", "ENGINEER"},
      {"mixed by", "MIXER"},         {"producer", "PRODUCER"},         {"produced by", "PRODUCER"},
      {"words by", "LYRICIST"},      {"lyrics by", "LYRICIST"},        {"music by", "COMPOSER"},
      {"written-by", "COMPOSER"},    {"songwriter", "COMPOSER"},       {"composed by", "COMPOSER"},
  };
  // Without a bracket the whole piece is used. "Remix [Additional]" is reduced to "remix" and so
  // maps to REMIXER.
  const std::size_t bracket = piece.find(" [");
  const std::string reduced = core::ascii_lower(trim(piece.substr(0, bracket)));
  for (const Entry& e : kRoles) {
    if (e.role == reduced) return e.key;
  }
  return std::nullopt;
}

// One role piece of a credit: its key, or DISCOGS_CREDIT with the piece itself.
void push_credit_piece(TagList& tags, std::string_view piece, const std::string& name) {
  if (const auto key = credit_role_key(piece)) {
    tags.push(*key, name);
  } else {
    // The bracketed detail is kept here, as the role has no key that would otherwise describe it.
    tags.push("DISCOGS_CREDIT", fmt::format("{}: {}", trim(piece), name));
  }
}

// One credit may name several roles: "Producer, Mixed By" pushes the same name once as PRODUCER
// and once as MIXER.
void push_credit(TagList& tags, const Credit& credit) {
  std::string_view role = credit.role;
  while (true) {
    const std::size_t comma = role.find(", ");
    push_credit_piece(tags, role.substr(0, comma), credit.name);
    // This exit has to come before the prefix is removed, since adding 2 to npos would wrap
    // around.
    if (comma == std::string_view::npos) break;
    role.remove_prefix(comma + 2);
  }
}

}  // namespace

// Builds the list that both the FLAC and the WAV writers take their tags from. Empty and repeated
// values need no checks here, because push drops them. A null `track` gives the title "Untitled"
// and the release's artist.
TagList build_tags(const Release& release, const Track* track, const TagNumbers& numbers) {
  TagList t;
  t.push("TITLE", track != nullptr ? track->title : "Untitled");
  t.push("ARTIST", track != nullptr && track->artist ? *track->artist : release.artist);
  t.push("ALBUMARTIST", release.artist);
  t.push("ALBUM", release.title);
  t.push("TRACKNUMBER", fmt::format("{}", numbers.track_number));
  t.push("TRACKTOTAL", fmt::format("{}", numbers.track_total));
  t.push("DISCNUMBER", fmt::format("{}", numbers.disc_number));
  t.push("DISCTOTAL", fmt::format("{}", numbers.disc_total));
  if (release.year) t.push("DATE", fmt::format("{}", *release.year));
  for (const std::string& genre : release.genres) t.push("GENRE", genre);
  for (const std::string& style : release.styles) t.push("STYLE", style);
  if (!release.labels.empty()) {
    t.push("LABEL", release.labels.front().name);
    if (release.labels.front().catno) t.push("CATALOGNUMBER", *release.labels.front().catno);
  }
  if (release.country) t.push("RELEASECOUNTRY", *release.country);
  t.push("DISCOGS_RELEASE_ID", fmt::format("{}", release.discogs_id));
  if (release.master_id) t.push("DISCOGS_MASTER_ID", fmt::format("{}", *release.master_id));

  std::vector<std::string> positions;
  positions.reserve(release.tracks.size());
  for (const Track& tr : release.tracks) positions.push_back(tr.position);
  // The track's own credits go first; a release credit that yields the same key and name again is
  // then dropped by push.
  if (track != nullptr) {
    for (const Credit& c : track->credits) push_credit(t, c);
  }
  for (const Credit& c : release.credits) {
    // Without a track there is no position to match, so only credits that aren't limited to
    // certain tracks apply.
    const bool applies = track != nullptr ? credit_applies_to(c, track->position, positions)
                                          : !c.tracks.has_value();
    if (applies) push_credit(t, c);
  }
  return t;
}

// Only an equal key and value count as a duplicate. The same key with another value is added,
// which is how a tag gets several values, in the order they were pushed.
void TagList::push(std::string_view key, std::string_view value) {
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) return;
  for (const auto& [k, v] : pairs_) {
    if (k == key && v == trimmed) return;
  }
  pairs_.emplace_back(std::string(key), std::string(trimmed));
}

std::optional<std::string> TagList::first_value(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<std::string> TagList::values_of(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs_) {
    if (k == key) out.push_back(v);
  }
  return out;
}

ImageHeader read_image_header(std::span<const std::uint8_t> image, bool png) {
  return png ? png_header(image) : jpeg_header(image);
}

// Puts the four-byte header before the body: the type, then the length in three bytes, most
// significant first. A body of 1024 bytes has the length bytes 0, 4, 0.
std::expected<Bytes, std::string> metadata_block(std::uint8_t type,
                                                 std::span<const std::uint8_t> body) {
  if (body.size() >= kFlacBodyLimit) return std::unexpected("a tag block is over FLAC's 16 MB limit");
  Bytes block;
  block.reserve(4 + body.size());
  // The top bit is FLAC's mark for the last metadata block; it is left clear for every block made
  // here.
  block.push_back(static_cast<std::uint8_t>(type & 0x7F));
  const auto n = static_cast<std::uint32_t>(body.size());
  block.push_back(static_cast<std::uint8_t>(n >> 16));
  block.push_back(static_cast<std::uint8_t>(n >> 8));
  block.push_back(static_cast<std::uint8_t>(n));
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

std::expected<std::vector<SharedBytes>, std::string> flac_metadata_blocks(
    const TagList& tags, const std::optional<EncodedCover>& cover) {
  std::vector<SharedBytes> blocks;
  auto comments = metadata_block(kFlacVorbisComment, vorbis_comment_body(tags));
  if (!comments) return std::unexpected(comments.error());
  blocks.push_back(std::make_shared<const Bytes>(std::move(*comments)));
  // The cover's bytes go in as they are, header included, and are shared rather than copied. They
  // must therefore come from encode_cover with `flac` set.
  if (cover && cover->bytes) blocks.push_back(cover->bytes);
  auto padding = metadata_block(kFlacPadding, Bytes(kFlacPaddingBytes, 0));
  if (!padding) return std::unexpected(padding.error());
  blocks.push_back(std::make_shared<const Bytes>(std::move(*padding)));
  return blocks;
}

// A total alone gives nothing, a number alone stays as it is, and 3 with 12 gives "3/12".
std::optional<std::string> number_with_total(const std::optional<std::string>& number,
                                             const std::optional<std::string>& total) {
  if (!number) return std::nullopt;
  if (!total) return *number;
  return *number + "/" + *total;
}

void insert_text_frame(Id3Frames& frames, std::string_view frame_id, std::string_view text) {
  Bytes body{kUtf8Encoding};
  put_text(body, text);
  add_frame(frames, frame_id, std::move(body));
}

// Returns three pieces to be written one after the other: the ID3 chunk's head with the text
// frames, the cover frame, then the padding and the INFO list. The split lets all files share one
// copy of the cover. There are three pieces even when some are empty.
std::expected<std::vector<SharedBytes>, std::string> wav_tag_chunks(
    const TagList& tags, const std::optional<EncodedCover>& cover) {
  Id3Frames frames;
  if (auto trck = number_with_total(tags.first_value("TRACKNUMBER"), tags.first_value("TRACKTOTAL"))) {
    insert_text_frame(frames, "TRCK", *trck);
  }
  if (auto tpos = number_with_total(tags.first_value("DISCNUMBER"), tags.first_value("DISCTOTAL"))) {
    insert_text_frame(frames, "TPOS", *tpos);
  }
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : tags.pairs()) {
    // These four are already in TRCK and TPOS, and would otherwise appear a second time as TXXX
    // frames.
    if (key == "TRACKNUMBER" || key == "TRACKTOTAL" || key == "DISCNUMBER" || key == "DISCTOTAL") {
      continue;
    }
    // Each key is listed once, in order of first appearance, so all its values end up in one
    // frame.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  for (std::string_view key : keys) {
    // ID3v2.4 separates several values in a frame with a zero byte. The length is given because a
    // view made from the literal alone would stop at that zero and be empty.
    const std::string text = join(tags.values_of(key), std::string_view("\0", 1));
    const std::string_view frame = id3_frame_for(key);
    if (frame.empty()) {
      insert_txxx(frames, key, text);
    } else if (key == "DATE") {
      const std::optional<std::uint32_t> year = year_number(text);
      // The year is padded to the four digits the format expects, so 987 becomes "0987"; text that
      // isn't a plain number is kept unchanged.
      insert_text_frame(frames, "TDRC", year ? fmt::format("{:04}", *year) : text);
    } else {
      insert_text_frame(frames, frame, text);
    }
  }
  auto text_frames = serialize_frames(frames);
  if (!text_frames) return std::unexpected(text_frames.error());

  // The cover frame has to be one made by encode_cover with `flac` false, since it follows the
  // text frames inside the tag with its header already in place.
  const SharedBytes cover_frame =
      cover && cover->bytes ? cover->bytes : std::make_shared<const Bytes>();
  const std::uint64_t length = text_frames->size() + cover_frame->size();
  Bytes head;
  Bytes tail;
  if (length > 0) {
    // Checked before any size is written, as both size fields below are cast to 32 bits and the
    // tag's own holds only 28.
    if (length + kId3Padding > kSynchsafeMax) return std::unexpected("the ID3 tag is over its 256 MB limit");
    head.reserve(18 + text_frames->size());
    put_text(head, "ID3 ");
    // The chunk's size includes the ten-byte tag header, while the tag's own size leaves it out.
    // Frames of 2001 bytes give a chunk size of 3035 and a tag size of 3025.
    put_le32(head, static_cast<std::uint32_t>(length + kId3Padding + 10));
    put_text(head, "ID3");
    head.insert(head.end(), {4, 0, 0});
    put_synchsafe(head, static_cast<std::uint32_t>(length + kId3Padding));
    head.insert(head.end(), text_frames->begin(), text_frames->end());
    // The chunk's size is odd exactly when `length` is, because the padding and header add an even
    // number. The extra zero is the RIFF pad byte, not counted in the size, and it lets the LIST
    // chunk start at an even offset.
    tail.assign(kId3Padding + (length % 2), 0);
  }
  auto list = info_chunk(tags);
  if (!list) return std::unexpected(list.error());
  tail.insert(tail.end(), list->begin(), list->end());
  // Without frames the head is empty and the tail holds just the INFO list, if there is one.
  return std::vector<SharedBytes>{std::make_shared<const Bytes>(std::move(head)),
                                  length > 0 ? cover_frame : std::make_shared<const Bytes>(),
                                  std::make_shared<const Bytes>(std::move(tail))};
}

// Encodes the picture once in the form one file type needs: a whole FLAC block or a whole ID3
// frame, each with its header. The tag builders can then insert the shared bytes without touching
// them.
std::expected<EncodedCover, std::string> encode_cover(const discogs::CoverArt& cover, bool flac) {
  const std::span<const std::uint8_t> image = cover.data;
  const bool png = cover.png;
  const std::string_view mime = mime_type(png);
  if (flac) {
    // Eight 32-bit fields, the MIME type and the image.
    if (32 + mime.size() + image.size() >= kFlacBodyLimit) {
      return std::unexpected("a tag block is over FLAC's 16 MB limit");
    }
    // An image whose header can't be read isn't refused; it is embedded with the default header
    // values.
    const ImageHeader h = read_image_header(image, png);
    Bytes body;
    body.reserve(32 + mime.size() + image.size());
    put_be32(body, kFrontCover);
    put_be32(body, static_cast<std::uint32_t>(mime.size()));
    put_text(body, mime);
    put_be32(body, 0);  // no description
    put_be32(body, h.width);
    put_be32(body, h.height);
    put_be32(body, h.depth);
    put_be32(body, h.colours);
    put_be32(body, static_cast<std::uint32_t>(image.size()));
    body.insert(body.end(), image.begin(), image.end());
    auto block = metadata_block(kFlacPicture, body);
    if (!block) return std::unexpected(block.error());
    return EncodedCover{EncodedCover::Form::Flac, std::make_shared<const Bytes>(std::move(*block))};
  }
  // The order is fixed by the APIC frame: text encoding, MIME type ended by a zero, picture type,
  // description ended by a zero, then the image up to the frame's end.
  Bytes body{kUtf8Encoding};
  put_text(body, mime);
  body.push_back(0);
  body.push_back(kFrontCover);
  body.push_back(0);  // empty description
  body.insert(body.end(), image.begin(), image.end());
  Id3Frames frames;
  add_frame(frames, "APIC", std::move(body));
  // Going through serialize_frames adds the ten-byte frame header and applies the same size limit
  // as for text frames.
  auto bytes = serialize_frames(frames);
  if (!bytes) return std::unexpected(bytes.error());
  return EncodedCover{EncodedCover::Form::Id3, std::make_shared<const Bytes>(std::move(*bytes))};
}

}  // namespace varnalo::core::export_

// Tag lists, the FLAC metadata blocks, the WAV tag chunks and the encoded cover.
#include "core/export/tags.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/version.h"
#include "core/release.h"

#include "tests/core/export/track_files.h"
#include "tests/support/data_files.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core::export_ {
namespace {

using namespace std::string_literals;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string joined(const std::vector<SharedBytes>& parts) {
  std::string out;
  // Every part is dereferenced, so a part with nothing in it has to be an empty block and not a
  // null pointer.
  for (const SharedBytes& p : parts) out += text(*p);
  return out;
}

// 32-bit numbers and synchsafe sizes written out by hand, for the expected bytes.
std::string le32(std::uint32_t v) {
  // Each cast keeps the low byte, so le32(10) is 0A 00 00 00. Building from a list of characters
  // keeps the zero bytes, where a C string would stop at the first.
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A PNG's signature and IHDR, plus a PLTE chunk when palette entries are given.
std::string png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour,
                int palette_entries = -1) {
  // IHDR's length is 13: width and height at 4 bytes each, then depth, colour type and three more
  // bytes.
  std::string s = "\x89PNG\r\n\x1a\n"s + be32(13) + "IHDR" + be32(w) + be32(h);
  s += static_cast<char>(depth);
  s += static_cast<char>(colour);
  // "CRC!" merely fills the four checksum bytes. The image header reader accepts it, so these
  // images serve the header tests but aren't valid PNGs.
  s += "\0\0\0"s + "CRC!";
  // -1 leaves the palette out, whereas 0 would write an empty one. Each entry takes three bytes,
  // so 16 entries make a length of 48.
  if (palette_entries >= 0) {
    const auto n = static_cast<std::uint32_t>(palette_entries * 3);
    s += be32(13) + "tEXt" + "Comment\0hello"s + "CRC!";  // a chunk before the palette
    s += be32(n) + "PLTE" + std::string(n, '\x7f') + "CRC!";
  }
  return s + be32(0) + "IDAT" + "CRC!";
}

// SOI, an APP0 segment, then a frame header of the given kind.
std::string jpeg(std::uint8_t sof, std::uint16_t w, std::uint16_t h, std::uint8_t components) {
  // A JPEG segment's length counts its own two bytes: 0x10 is 16, for 2 length bytes and 14 of
  // content.
  std::string s = "\xFF\xD8\xFF\xE0"s + "\x00\x10"s + "JFIF\0\x01\x02\0\0\x01\0\x01\0\0"s;
  s += "\xFF\xFF"s;  // a fill byte before the marker
  // The frame header's length is 8 fixed bytes plus 3 for each component, so 17 for three
  // components. The 0x08 after it is the sample depth in bits.
  s += "\xFF"s + static_cast<char>(sof) + "\x00"s + static_cast<char>(8 + 3 * components) + "\x08"s;
  // Height comes before width in a JPEG frame header, the other way round from PNG.
  s += static_cast<char>(h >> 8);
  s += static_cast<char>(h);
  s += static_cast<char>(w >> 8);
  s += static_cast<char>(w);
  s += static_cast<char>(components);
  for (int i = 0; i < components; ++i) s += "\x01\x11\x00"s;
  return s + "\xFF\xDA"s + "\x00\x02"s + "\xFF\xD9"s;
}

TEST(TagList, PushTrimsAndDropsBlankAndRepeatedPairs) {
  TagList t;
  // The no-break space at the end is two bytes in UTF-8 and is trimmed like a plain space. The
  // next push is then an exact repeat and gets dropped.
  t.push("GENRE", "  Rock\u00A0");
  t.push("GENRE", "Rock");
  t.push("GENRE", "Pop");
  t.push("ARTIST", " \t\n");
  t.push("ARTIST", "");
  t.push("STYLE", "Rock");  // same value, other key
  const std::vector<std::pair<std::string, std::string>> want = {
      {"GENRE", "Rock"}, {"GENRE", "Pop"}, {"STYLE", "Rock"}};
  EXPECT_EQ(t.pairs(), want);
  EXPECT_EQ(t.first_value("GENRE"), "Rock");
  EXPECT_EQ(t.values_of("GENRE"), (std::vector<std::string>{"Rock", "Pop"}));
  EXPECT_EQ(t.first_value("ARTIST"), std::nullopt);
  // Keys are matched by exact case, so callers have to use the upper-case spelling.
  EXPECT_TRUE(t.values_of("genre").empty());
}

TEST(NumberWithTotal, Forms) {
  EXPECT_EQ(number_with_total("3"s, "12"s), "3/12");
  EXPECT_EQ(number_with_total("3"s, std::nullopt), "3");
  // A total with no number gives no value at all, rather than "/12".
  EXPECT_EQ(number_with_total(std::nullopt, "12"s), std::nullopt);
}

TEST(ReadImageHeader, ReadsPngAndJpegHeadersWithBoundsChecks) {
  struct Case {
    const char* name;
    std::string image;
    bool png;
    // Width, height, bits per pixel and palette size. Bits per pixel is the depth times the
    // channels: 8 * 3 = 24 for RGB, 16 * 4 = 64 for RGBA. An unreadable header gives all zeros,
    // not an error.
    ImageHeader want;
  };
  // Also used cut to 28 bytes: 8 of signature, 8 of chunk length and name, and only 12 of IHDR's
  // 13. One missing byte must be enough to give up on the header.
  const std::string rgb = png(640, 480, 8, 2);
  // In the case with the overlong chunk, 33 bytes cover the signature and the whole IHDR chunk.
  // The size already read is kept there, and only the palette count falls back to 0.
  const std::vector<Case> cases = {
      {"png rgb", rgb, true, {640, 480, 24, 0}},
      {"png rgba 16-bit", png(1, 2, 16, 6), true, {1, 2, 64, 0}},
      {"png grey", png(5, 5, 1, 0), true, {5, 5, 1, 0}},
      {"png indexed counts its palette", png(300, 200, 8, 3, 16), true, {300, 200, 8, 16}},
      {"png indexed without palette", png(3, 3, 4, 3), true, {3, 3, 4, 0}},
      {"png bad colour type", png(3, 3, 8, 5), true, {}},
      {"png cut inside IHDR", rgb.substr(0, 28), true, {}},
      {"png palette length past the end",
       png(3, 3, 8, 3, -1).substr(0, 33) + be32(0xFFFFFFF0) + "tEXt", true, {3, 3, 8, 0}},
      {"not a png", "GIF89a" + std::string(40, '\0'), true, {}},
      {"jpeg baseline", jpeg(0xC0, 1200, 1100, 3), false, {1200, 1100, 24, 0}},
      {"jpeg progressive grey", jpeg(0xC2, 7, 9, 1), false, {7, 9, 8, 0}},
      {"jpeg huffman table is no frame", jpeg(0xC4, 7, 9, 1), false, {}},
      {"jpeg cut inside a segment", jpeg(0xC0, 7, 9, 3).substr(0, 12), false, {}},
      {"jpeg segment length past the end", "\xFF\xD8\xFF\xE0\xFF\xFF"s + "abc", false, {}},
      {"jpeg segment length below 2", "\xFF\xD8\xFF\xE0\x00\x01"s + std::string(20, 'a'), false, {}},
      {"empty", "", false, {}},
      {"three bytes", "\xFF\xD8\xFF"s, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = bytes(c.image);
    // The caller says which format to expect. Data of another kind, such as the GIF, gives zeros
    // like any other unreadable header.
    EXPECT_EQ(read_image_header(b, c.png), c.want);
  }
}

TEST(MetadataBlock, HeaderAndSizeLimit) {
  auto block = metadata_block(kFlacPadding, bytes("abc"));
  ASSERT_TRUE(block.has_value());
  // One type byte, then the length in three bytes, highest first: type 1, length 3.
  EXPECT_EQ(text(*block), "\x01\x00\x00\x03"s + "abc");
  // 2^24 - 1 = 16777215 is the largest length three bytes can hold; the next block size up must be
  // refused, not wrapped to 0.
  const Bytes largest((1u << 24) - 1, 0);
  auto ok = metadata_block(kFlacPicture, largest);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(text(Bytes(ok->begin(), ok->begin() + 4)), "\x06\xFF\xFF\xFF"s);
  const Bytes too_big(1u << 24, 0);
  EXPECT_EQ(metadata_block(kFlacPicture, too_big).error(), "a tag block is over FLAC's 16 MB limit");
}

TEST(FlacMetadataBlocks, VorbisCommentPictureAndPadding) {
  TagList t;
  t.push("TITLE", "Song");
  t.push("GENRE", "Rock");
  t.push("GENRE", "Pop");
  auto blocks = flac_metadata_blocks(t, std::nullopt);
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->size(), 2u);
  const std::string vendor = "Varnalo " + std::string(program_version);
  // Vorbis comments store little-endian lengths, unlike the block header around them. The first
  // number after the vendor is the count of comments, and each length covers the key, the equals
  // sign and the value: 10 for "TITLE=Song".
  const std::string body = le32(static_cast<std::uint32_t>(vendor.size())) + vendor + le32(3) + le32(10) +
                           "TITLE=Song" + le32(10) + "GENRE=Rock" + le32(9) + "GENRE=Pop";
  // The size is written as a single byte here, so this expectation holds only while the body stays
  // under 256 bytes.
  EXPECT_EQ(text(*(*blocks)[0]), "\x04\x00\x00"s + static_cast<char>(body.size()) + body);
  // 0x000400 is 1024: the padding's length doesn't include its 4-byte header.
  EXPECT_EQ(text(*(*blocks)[1]), "\x01\x00\x04\x00"s + std::string(1024, '\0'));

  const std::string image = png(2, 3, 8, 6);
  auto cover = encode_cover(discogs::CoverArt{bytes(image), true}, /*flac=*/true);
  ASSERT_TRUE(cover.has_value());
  EXPECT_EQ(cover->form, EncodedCover::Form::Flac);
  // The fields in order: picture type 3, MIME length and text, an empty description, width 2,
  // height 3, 32 bits per pixel, 0 palette colours, then the image's length and bytes. The numbers
  // are big-endian here, not little-endian as in the comment block.
  const std::string picture = be32(3) + be32(9) + "image/png" + be32(0) + be32(2) + be32(3) +
                              be32(32) + be32(0) + be32(static_cast<std::uint32_t>(image.size())) +
                              image;
  EXPECT_EQ(text(*cover->bytes), "\x06\x00\x00"s + static_cast<char>(picture.size()) + picture);
  auto with_cover = flac_metadata_blocks(t, *cover);
  ASSERT_TRUE(with_cover.has_value());
  // The picture goes between the comments and the padding, so the padding stays last.
  ASSERT_EQ(with_cover->size(), 3u);
  EXPECT_EQ((*with_cover)[1], cover->bytes);  // shared, not copied
}

// A cover whose size can't be read is still embedded, with zeros for its dimensions; only its
// length can make encoding fail.
TEST(EncodeCover, UnreadableHeaderGivesZerosAndTooLargeFails) {
  const std::string garbage = "\xFF\xD8\xFF"s;
  auto cover = encode_cover(discogs::CoverArt{bytes(garbage), false}, /*flac=*/true);
  ASSERT_TRUE(cover.has_value());
  const std::string picture = be32(3) + be32(10) + "image/jpeg" + be32(0) + be32(0) + be32(0) +
                              be32(0) + be32(0) + be32(3) + garbage;
  // Skips the 4-byte block header, which the other tests check.
  EXPECT_EQ(text(*cover->bytes).substr(4), picture);

  // The body is 42 bytes plus the image: one byte short of the limit passes, the limit fails.
  const Bytes fits((1u << 24) - 1 - 42, 0);
  // The 42 bytes are eight 4-byte numbers plus the ten letters of "image/jpeg". An image of
  // 16777173 bytes then gives a body of exactly 16777215.
  EXPECT_TRUE(encode_cover(discogs::CoverArt{fits, false}, /*flac=*/true).has_value());
  const Bytes reaches((1u << 24) - 42, 0);
  EXPECT_EQ(encode_cover(discogs::CoverArt{reaches, false}, /*flac=*/true).error(), "a tag block is over FLAC's 16 MB limit");
  // ID3 has room for it.
  EXPECT_TRUE(encode_cover(discogs::CoverArt{reaches, false}, /*flac=*/false).has_value());
}

TEST(EncodeCover, Id3PictureFrame) {
  const std::string image = "\xFF\xD8\xFFxyz"s;
  auto cover = encode_cover(discogs::CoverArt{bytes(image), false}, /*flac=*/false);
  ASSERT_TRUE(cover.has_value());
  EXPECT_EQ(cover->form, EncodedCover::Form::Id3);
  // Encoding byte 3 for UTF-8, the MIME type with its closing zero, picture type 3, and an empty
  // description that is just its closing zero. The image follows with no length of its own,
  // because the frame size ends it.
  const std::string body = "\x03image/jpeg\x00\x03\x00"s + image;
  EXPECT_EQ(text(*cover->bytes), "APIC\x00\x00\x00"s + static_cast<char>(body.size()) + "\0\0"s + body);
}

TagList album_tags() {
  TagList t;
  t.push("TITLE", "Song");
  t.push("TRACKNUMBER", "3");
  t.push("TRACKTOTAL", "12");
  t.push("DISCNUMBER", "1");
  t.push("DISCTOTAL", "2");
  t.push("GENRE", "Rock");
  t.push("DATE", "1979");
  // Pushed after DATE on purpose: the two genres aren't neighbours in the list, yet must end up in
  // one frame.
  t.push("GENRE", "Pop");
  t.push("STYLE", "Dub");
  return t;
}

// The 10-byte header is the name, a 4-byte size and two flag bytes. ID3v2.4 sizes are synchsafe,
// with 7 bits to a byte, so writing the size as one plain byte works only for bodies under 128
// bytes.
std::string frame(const std::string& id, const std::string& body) {
  return id + "\x00\x00\x00"s + static_cast<char>(body.size()) + "\0\0"s + body;
}

TEST(WavTagChunks, Id3AndInfoChunksByteForByte) {
  auto parts = wav_tag_chunks(album_tags(), std::nullopt);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 3u);
  // Frames come in a fixed order, not in the order of the pushes, with TXXX for the keys that have
  // no frame of their own. Several values of one key are separated by a zero byte. The "\x03" is
  // kept as a separate literal before digits, or the compiler would read them as part of the hex
  // escape.
  const std::string frames = frame("TRCK", "\x03" "3/12") + frame("TPOS", "\x03" "1/2") +
                             frame("TIT2", "\x03Song") + frame("TCON", "\x03Rock\0Pop"s) +
                             frame("TDRC", "\x03" "1979") + frame("TXXX", "\x03STYLE\0Dub"s);
  // Checks the hand-written bytes themselves, since the tag size below is worked out from 98: 15 +
  // 14 + 15 + 19 + 15 + 20.
  ASSERT_EQ(frames.size(), 98u);
  // Tag size 98 + 1024 = 1122 is 0x08 0x62 in synchsafe bytes.
  EXPECT_EQ(text(*(*parts)[0]), "ID3 "s + le32(98 + 1034) + "ID3\x04\x00\x00"s + "\x00\x00\x08\x62"s + frames);
  // The middle part is the cover's place. Without a cover it stays there but empty, so the other
  // two keep their positions.
  EXPECT_TRUE((*parts)[1]->empty());
  // An INFO entry's size counts the closing zero but not the byte that pads it to an even length.
  // "Song" has size 5 and takes 6 bytes, while "Rock; Pop" has size 10 and needs no padding. The
  // track entry leaves out the total, and STYLE has no entry.
  const std::string info = "INFO"s + "INAM" + le32(5) + "Song\0\0"s + "ICRD" + le32(5) + "1979\0\0"s +
                           "IGNR" + le32(10) + "Rock; Pop\0"s + "ITRK" + le32(2) + "3\0"s;
  // The 1024 zeros are the ID3 tag's padding. They open the third part because the cover frame has
  // to come before them, and they are counted in the sizes that the first part announces.
  EXPECT_EQ(text(*(*parts)[2]), std::string(1024, '\0') + "LIST" + le32(static_cast<std::uint32_t>(info.size())) + info);
}

TEST(WavTagChunks, DateFramesKeysAndOddLength) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> tags;
    std::string frames;
  };
  // A date that reads as a number up to 65535 is written as a year, so "+0979" loses its sign but
  // keeps four digits. Anything else is copied as text. A track total without a track number gives
  // no frame, and so no ID3 chunk.
  const std::vector<Case> cases = {
      {"plus-signed year", {{"DATE", "+0979"}}, frame("TDRC", "\x03" "0979")},
      {"year past 65535 stays text", {{"DATE", "65536"}}, frame("TDRC", "\x03" "65536")},
      {"full date stays text", {{"DATE", "1979-05-01"}}, frame("TDRC", "\x03" "1979-05-01")},
      {"largest year", {{"DATE", "65535"}}, frame("TDRC", "\x03" "65535")},
      {"track without total", {{"TRACKNUMBER", "4"}}, frame("TRCK", "\x03" "4")},
      {"total without track", {{"TRACKTOTAL", "4"}}, ""},
      {"named frames",
       {{"ARTIST", "a"}, {"ALBUMARTIST", "b"}, {"ALBUM", "c"}, {"LABEL", "d"}, {"COMPOSER", "e"},
        {"LYRICIST", "f"}, {"CONDUCTOR", "g"}, {"REMIXER", "h"}},
       frame("TPE1", "\x03" "a") + frame("TPE2", "\x03" "b") + frame("TALB", "\x03" "c") +
           frame("TPUB", "\x03" "d") + frame("TCOM", "\x03" "e") + frame("TEXT", "\x03" "f") +
           frame("TPE3", "\x03" "g") + frame("TPE4", "\x03" "h")},
      {"other keys in order of first appearance",
       {{"PRODUCER", "x"}, {"DISCOGS_CREDIT", "Mastered By: y"}, {"PRODUCER", "z"}},
       frame("TXXX", "\x03PRODUCER\0x\0z"s) + frame("TXXX", "\x03" "DISCOGS_CREDIT\0Mastered By: y"s)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TagList t;
    for (const auto& [k, v] : c.tags) t.push(k, v);
    auto parts = wav_tag_chunks(t, std::nullopt);
    ASSERT_TRUE(parts.has_value());
    const std::string head = text(*(*parts)[0]);
    if (c.frames.empty()) {
      EXPECT_TRUE(head.empty());
      continue;
    }
    // 18 bytes stand before the frames: 8 of chunk header and 10 of ID3 header.
    ASSERT_GE(head.size(), 18u);
    EXPECT_EQ(head.substr(18), c.frames);
    const auto l = static_cast<std::uint32_t>(c.frames.size());
    // The chunk size is the frames plus 1034: 1024 bytes of padding and the 10-byte ID3 header.
    EXPECT_EQ(head.substr(4, 4), le32(l + 1034));
    const std::string tail = text(*(*parts)[2]);
    // RIFF chunks start on even offsets, so an odd chunk is followed by one extra zero. "+0979"
    // gives a 15-byte frame and a chunk size of 1049, so the zeros number 1025.
    EXPECT_EQ(tail.substr(0, 1024 + l % 2), std::string(1024 + l % 2, '\0'));
    // Some of these keys, such as PRODUCER, have no INFO entry. For them the third part ends after
    // the zeros; otherwise LIST must start right there.
    EXPECT_TRUE(tail.size() == 1024 + l % 2 || tail.substr(1024 + l % 2, 4) == "LIST");
  }
}

TEST(WavTagChunks, NoTagsNoChunks) {
  auto parts = wav_tag_chunks(TagList{}, std::nullopt);
  ASSERT_TRUE(parts.has_value());
  // Not even padding is written without tags, so an untagged file gains no bytes.
  EXPECT_EQ(joined(*parts), "");
}

TEST(WavTagChunks, CoverFrameIsSharedAndCounted) {
  auto cover = encode_cover(discogs::CoverArt{bytes("\xFF\xD8\xFF"s), false}, /*flac=*/false);
  ASSERT_TRUE(cover.has_value());
  TagList t;
  t.push("STYLE", "Dub");  // no INFO entry
  auto parts = wav_tag_chunks(t, *cover);
  ASSERT_TRUE(parts.has_value());
  // Compares the pointers: all tracks can use the same encoded picture, however large, without a
  // copy for each.
  EXPECT_EQ((*parts)[1], cover->bytes);
  // The STYLE frame takes 10 + 1 + 5 + 1 + 3 = 20 bytes and the picture frame 10 + 14 + 3 = 27.
  // The sum, 47, is odd, so this case needs the extra zero as well.
  const auto l = static_cast<std::uint32_t>(20 + cover->bytes->size());  // TXXX frame + APIC
  EXPECT_EQ(text(*(*parts)[0]).substr(4, 4), le32(l + 1034));
  EXPECT_EQ(text(*(*parts)[2]), std::string(1024 + l % 2, '\0'));

  // Only a cover: the ID3 chunk holds just the picture.
  auto only = wav_tag_chunks(TagList{}, *cover);
  ASSERT_TRUE(only.has_value());
  // Just the two headers: the picture frame itself is in the second part.
  EXPECT_EQ(text(*(*only)[0]).size(), 18u);
}

TEST(WavTagChunks, Id3SizeLimit) {
  // A 12-byte title frame and this cover fill the synchsafe size exactly; one more byte
  // of title is over it.
  const EncodedCover cover{EncodedCover::Form::Id3,
                           std::make_shared<const Bytes>(0x0FFFFFFF - 1024 - 12, 0)};
  TagList fits;
  fits.push("TITLE", "x");
  // A synchsafe size has four 7-bit bytes, so 0x0FFFFFFF is its largest value. The frame is 10
  // bytes of header, the encoding byte and one letter; with the cover and the 1024 bytes of
  // padding the sum is exactly that.
  EXPECT_TRUE(wav_tag_chunks(fits, cover).has_value());
  TagList over;
  over.push("TITLE", "xy");
  // The padding counts towards the limit: frames that fit only without it are refused.
  EXPECT_EQ(wav_tag_chunks(over, cover).error(), "the ID3 tag is over its 256 MB limit");
}

// ---- independent readers ----

// A checker's output, standard error included: the build machine's own program, under Wine
// the Linux one.
std::string run(const std::string& command) { return track_files::run_command(command).out; }

TagList rich_tags() {
  TagList t = album_tags();
  t.push("ARTIST", "Ünïcode Ärtist");
  // The value contains an equals sign, so a reader must split the comment at the first one only.
  t.push("ALBUM", "Album = Name");
  t.push("DISCOGS_CREDIT", "Lacquer Cut By [A1]: Someone");
  return t;
}

TEST(IndependentReaders, MetaflacReadsTheBlocks) {
  if (!track_files::require_programs({"metaflac"})) return;
  test::TempFolder dir;
  const std::string image = png(2, 3, 8, 6);
  auto cover = encode_cover(discogs::CoverArt{bytes(image), true}, /*flac=*/true);
  ASSERT_TRUE(cover.has_value());
  auto blocks = flac_metadata_blocks(rich_tags(), *cover);
  ASSERT_TRUE(blocks.has_value());
  // A stream marker and a STREAMINFO of an empty 44.1 kHz stereo 16-bit stream.
  std::string file = "fLaC\x00\x00\x00\x22"s + "\x10\x00\x10\x00"s + std::string(6, '\0') +
                     "\x0A\xC4\x42\xF0"s + std::string(4, '\0') + std::string(16, '\0');
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    std::string b = text(*(*blocks)[i]);
    // FLAC marks the last metadata block with the top bit of its type byte. flac_metadata_blocks
    // leaves the bit clear, so whoever writes the file has to set it on the last block and no
    // other.
    if (i + 1 == blocks->size()) b[0] = static_cast<char>(b[0] | 0x80);
    file += b;
  }
  const auto path = dir.path() / "t.flac";
  test::write_file(path, file);
  // metaflac prints the tags in stored order, so this also shows that the list's order survives,
  // with the two genres still apart.
  EXPECT_EQ(run("metaflac --export-tags-to=- " + track_files::quote(path)),
            "TITLE=Song\nTRACKNUMBER=3\nTRACKTOTAL=12\nDISCNUMBER=1\nDISCTOTAL=2\nGENRE=Rock\n"
            "DATE=1979\nGENRE=Pop\nSTYLE=Dub\nARTIST=Ünïcode Ärtist\nALBUM=Album = Name\n"
            "DISCOGS_CREDIT=Lacquer Cut By [A1]: Someone\n");
  const std::string list = run("metaflac --list --block-type=PICTURE,PADDING,VORBIS_COMMENT " +
                               track_files::quote(path));
  EXPECT_NE(list.find("vendor string: Varnalo " + std::string(program_version) + "\n"), std::string::npos) << list;
  EXPECT_NE(list.find("type: 3 (Cover (front))"), std::string::npos) << list;
  EXPECT_NE(list.find("MIME type: image/png"), std::string::npos) << list;
  EXPECT_NE(list.find("width: 2"), std::string::npos) << list;
  EXPECT_NE(list.find("height: 3"), std::string::npos) << list;
  // 32 is 8 bits in each of four channels: the cover's header was really read, not filled with
  // zeros.
  EXPECT_NE(list.find("depth: 32"), std::string::npos) << list;
  EXPECT_NE(list.find("type: 1 (PADDING)"), std::string::npos) << list;
  EXPECT_NE(list.find("length: 1024"), std::string::npos) << list;
}

// A 16-bit stereo WAV with 100 silent frames followed by the given chunks.
std::string wav_with(const std::string& chunks) {
  // Four bytes for each frame: two channels of 16 bits.
  const std::string audio(4 * 100, '\0');
  const std::string fmt_chunk = "fmt "s + le32(16) + "\x01\x00\x02\x00"s + le32(44100) +
                                le32(44100 * 4) + "\x04\x00\x10\x00"s;
  const std::string body = "WAVE"s + fmt_chunk + "data" +
                           le32(static_cast<std::uint32_t>(audio.size())) + audio + chunks;
  // The RIFF size counts from "WAVE" to the end of the last chunk and leaves out the 8 bytes
  // before it. If the added chunks weren't counted, a reader could stop before the tags.
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// ffprobe lets INFO entries replace the ID3 tags, so each chunk is read on its own.
TEST(IndependentReaders, FfprobeReadsTheWavTags) {
  if (!track_files::require_programs({"ffprobe"})) return;
  test::TempFolder dir;
  auto cover = encode_cover(discogs::CoverArt{bytes(jpeg(0xC0, 4, 4, 3)), false}, /*flac=*/false);
  ASSERT_TRUE(cover.has_value());
  auto parts = wav_tag_chunks(rich_tags(), *cover);
  ASSERT_TRUE(parts.has_value());
  const std::string tail = text(*(*parts)[2]);
  // Splits the third part: the zeros in front belong to the ID3 chunk, whose size counts them, and
  // LIST starts the INFO chunk. The padding is all zeros, so the first match is the real start.
  const std::size_t list_at = tail.find("LIST");
  ASSERT_NE(list_at, std::string::npos);
  struct Case {
    const char* name;
    std::string chunks;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"ID3 chunk",
       text(*(*parts)[0]) + text(*(*parts)[1]) + tail.substr(0, list_at),
       {"TAG:title=Song", "TAG:artist=Ünïcode Ärtist", "TAG:album=Album = Name",
        "TAG:track=3/12", "TAG:disc=1/2", "TAG:date=1979", "TAG:STYLE=Dub",
        "TAG:DISCOGS_CREDIT=Lacquer Cut By [A1]: Someone"}},
      {"INFO chunk",
       tail.substr(list_at),
       {"TAG:title=Song", "TAG:artist=Ünïcode Ärtist", "TAG:album=Album = Name",
        "TAG:date=1979", "TAG:genre=Rock; Pop", "TAG:track=3"}},
      {"both", joined(*parts), {"TAG:title=Song", "TAG:genre=Rock; Pop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "t.wav";
    test::write_file(path, wav_with(c.chunks));
    const std::string out = run("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                                track_files::quote(path));
    for (const std::string& want : c.want) {
      // The added line end makes the match exact: "TAG:track=3" must not be satisfied by
      // "TAG:track=3/12".
      EXPECT_NE(out.find(want + "\n"), std::string::npos) << want << "\n" << out;
    }
    // The audio itself is still found after the chunks.
    const std::string streams = run("ffprobe -v error -show_entries stream=codec_name "
                                    "-of default=nw=1 " + track_files::quote(path));
    EXPECT_NE(streams.find("codec_name=pcm_s16le"), std::string::npos) << streams;
  }
  test::write_file(dir.path() / "p.wav", wav_with(cases[0].chunks));
  // ffprobe lists an embedded JPEG as a video stream named mjpeg. The first case is used because
  // it contains the picture frame.
  EXPECT_NE(run("ffprobe -v error -show_entries stream=codec_name -of default=nw=1 " +
                track_files::quote(dir.path() / "p.wav"))
                .find("codec_name=mjpeg"),
            std::string::npos);
}

}  // namespace
}  // namespace varnalo::core::export_

// ---- building the tag list ----

namespace varnalo::core::export_ {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(BuildTags, FullReleaseInOrder) {
  const Release r = test::data_release("discogs/release-5967.json");
  ASSERT_FALSE(r.tracks.empty());
  // Credits follow the release's own tags. A role with a matching key is written under it, so one
  // person can appear as composer, producer and engineer; other roles become DISCOGS_CREDIT with
  // the role in front of the name.
  const Pairs want = {
      {"TITLE", "Deadline"},
      {"ARTIST", "Technical Itch"},
      {"ALBUMARTIST", "Various Artists"},
      {"ALBUM", "Rollcage Stage II The Soundtrack"},
      {"TRACKNUMBER", "1"},
      {"TRACKTOTAL", "2"},
      {"DISCNUMBER", "1"},
      {"DISCTOTAL", "4"},
      {"DATE", "2000"},
      {"GENRE", "Electronic"},
      {"GENRE", "Stage & Screen"},
      {"STYLE", "Drum n Bass"},
      {"STYLE", "Video Game Music"},
      {"LABEL", "Moving Shadow"},
      {"CATALOGNUMBER", "ASHADOW 23 LP"},
      {"RELEASECOUNTRY", "UK"},
      {"DISCOGS_RELEASE_ID", "5967"},
      {"DISCOGS_MASTER_ID", "46411"},
      {"COMPOSER", "M. Caro"},
      {"PRODUCER", "M. Caro"},
      {"ENGINEER", "M. Caro"},
      {"DISCOGS_CREDIT", "Artwork: Process Studios"},
      {"DISCOGS_CREDIT", "Lacquer Cut By: Simon"},
      {"DISCOGS_CREDIT", "Plated By: mA."},
  };
  // Track 1 of 2 on disc 1 of 4. These numbers come from the caller, not from the release.
  EXPECT_EQ(build_tags(r, &r.tracks[0], {1, 2, 1, 4}).pairs(), want);
}

Release small_release() {
  Release r;
  r.discogs_id = 42;
  r.title = "Album";
  r.artist = "Band";
  // The repeated and the blank genre must leave a single GENRE tag.
  r.genres = {"Rock", "Rock", "  "};
  // Only the first label is used. It has no catalogue number, and the second label's "S-2" must
  // not be taken in its place.
  r.labels = {{"First", std::nullopt}, {"Second", "S-2"}};
  r.tracks = {{"A1", "One", std::nullopt, {}, {}, {{"Guest", "Remix", std::nullopt}}},
              {"A2", "Two", "Singer", {}, {}, {}},
              {"B1", "Three", std::nullopt, {}, {}, {}}};
  // The third field limits a credit to positions: none means the whole release, and "A1 to A2" is
  // a range that includes both ends.
  r.credits = {{"Whole", "Mastered By", std::nullopt},
               {"Side A", "Producer", "A1 to A2"},
               {"Only B", "Mixed By", "B1"}};
  return r;
}

TEST(BuildTags, SparseReleaseAndHiddenAudio) {
  const Release r = small_release();
  struct Case {
    const char* name;
    // Points into r.tracks, so the release has to outlive the cases. A null pointer stands for
    // hidden audio, which has no track entry: it gets the title "Untitled" and the release's
    // artist, and no credit limited to positions can apply to it.
    const Track* track;
    Pairs want;
  };
  const std::vector<Case> cases = {
      {"first track",
       &r.tracks[0],
       {{"TITLE", "One"}, {"ARTIST", "Band"}, {"ALBUMARTIST", "Band"}, {"ALBUM", "Album"},
        {"TRACKNUMBER", "1"}, {"TRACKTOTAL", "4"}, {"DISCNUMBER", "1"}, {"DISCTOTAL", "1"},
        {"GENRE", "Rock"}, {"LABEL", "First"}, {"DISCOGS_RELEASE_ID", "42"},
        {"REMIXER", "Guest"}, {"DISCOGS_CREDIT", "Mastered By: Whole"}, {"PRODUCER", "Side A"}}},
      {"own artist",
       &r.tracks[1],
       {{"TITLE", "Two"}, {"ARTIST", "Singer"}, {"ALBUMARTIST", "Band"}, {"ALBUM", "Album"},
        {"TRACKNUMBER", "1"}, {"TRACKTOTAL", "4"}, {"DISCNUMBER", "1"}, {"DISCTOTAL", "1"},
        {"GENRE", "Rock"}, {"LABEL", "First"}, {"DISCOGS_RELEASE_ID", "42"},
        {"DISCOGS_CREDIT", "Mastered By: Whole"}, {"PRODUCER", "Side A"}}},
      {"hidden audio takes only whole-release credits",
       nullptr,
       {{"TITLE", "Untitled"}, {"ARTIST", "Band"}, {"ALBUMARTIST", "Band"}, {"ALBUM", "Album"},
        {"TRACKNUMBER", "1"}, {"TRACKTOTAL", "4"}, {"DISCNUMBER", "1"}, {"DISCTOTAL", "1"},
        {"GENRE", "Rock"}, {"LABEL", "First"}, {"DISCOGS_RELEASE_ID", "42"},
        {"DISCOGS_CREDIT", "Mastered By: Whole"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases pass the same numbers, so A2 is also numbered 1 here. In the first case the
    // track's own credit, the remixer, comes before those of the release.
    EXPECT_EQ(build_tags(r, c.track, {1, 4, 1, 1}).pairs(), c.want);
  }
}

TEST(BuildTags, CreditRoles) {
  struct Case {
    const char* role;
    Pairs want;
  };
  // Roles are split at a comma followed by a space, so "Producer,Mixed By" stays one unknown role.
  // Matching ignores case, outer spaces and a note in brackets, but "Written By" is not
  // "Written-By". Two roles that lead to the same key give one tag, because the list drops
  // repeated pairs. An unknown role keeps its text, brackets included.
  const std::vector<Case> cases = {
      {"Producer, Mixed By", {{"PRODUCER", "N"}, {"MIXER", "N"}}},
      {"Written-By [Uncredited]", {{"COMPOSER", "N"}}},
      {"Mastered By", {{"DISCOGS_CREDIT", "Mastered By: N"}}},
      {"Lacquer Cut By [A1]", {{"DISCOGS_CREDIT", "Lacquer Cut By [A1]: N"}}},
      {"Written By", {{"DISCOGS_CREDIT", "Written By: N"}}},
      {"Mixer", {{"DISCOGS_CREDIT", "Mixer: N"}}},
      {"REMIX", {{"REMIXER", "N"}}},
      {"  Conductor  ", {{"CONDUCTOR", "N"}}},
      {"Arranged By, Recorded By, Recording Engineer, Engineer",
       {{"ARRANGER", "N"}, {"ENGINEER", "N"}}},
      {"Produced By, Words By, Lyrics By, Music By, Songwriter, Composed By",
       {{"PRODUCER", "N"}, {"LYRICIST", "N"}, {"COMPOSER", "N"}}},
      {"Producer,Mixed By", {{"DISCOGS_CREDIT", "Producer,Mixed By: N"}}},
      {"Ärranged By", {{"DISCOGS_CREDIT", "Ärranged By: N"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    Release r;
    r.artist = "A";
    r.title = "T";
    r.tracks = {{"1", "x", std::nullopt, {}, {}, {{"N", c.role, std::nullopt}}}};
    const TagList t = build_tags(r, &r.tracks[0], {1, 1, 1, 1});
    // This sparse release has nine pairs before its credits, so a new tag that is written for
    // every release means changing the 9. The two pairs() calls must refer to the same list for
    // the iterators to belong together.
    Pairs credits(t.pairs().begin() + 9, t.pairs().end());
    EXPECT_EQ(credits, c.want);
  }
}

}  // namespace
}  // namespace varnalo::core::export_

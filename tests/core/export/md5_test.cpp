// The FLAC signature's MD5, whichever library computes it: the RFC 1321 test suite, and
// the same digest however the bytes are handed over.
#include "core/export/md5.h"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace varnalo::core::export_::detail {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string hex(const std::array<uint8_t, 16>& digest) {
  std::string out;
  for (const uint8_t b : digest) out += fmt::format("{:02x}", b);
  return out;
}

// Each piece handed to one update in turn.
std::string digest_of(const std::vector<std::string_view>& pieces) {
  auto md5 = Md5::start();
  EXPECT_TRUE(md5) << md5.error();
  if (!md5) return {};
  for (const std::string_view piece : pieces) md5->update(bytes_of(piece));
  return hex(md5->finish());
}

TEST(Md5, TheReferenceSuite) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(digest_of({c.input}), c.want);
  }
}

// A FLAC signature is fed a block of samples at a time: pieces that split the 64-byte
// blocks of the digest anywhere, and empty ones, give the digest of the whole.
TEST(Md5, PiecesGiveTheDigestOfTheWhole) {
  const std::string whole = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  const std::string_view w = whole;
  const std::string want = "57edf4a22be3c955ac49da2e2107b67a";
  struct Case {
    const char* name;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {"a byte at a time", [&] {
         std::vector<std::string_view> bytes;
         for (std::size_t i = 0; i < w.size(); ++i) bytes.push_back(w.substr(i, 1));
         return bytes;
       }()},
      {"across the first block's end", {w.substr(0, 63), w.substr(63)}},
      {"exactly one block, then the rest", {w.substr(0, 64), w.substr(64)}},
      {"empty pieces between", {"", w.substr(0, 10), "", w.substr(10), ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digest_of(c.pieces), want);
  }

  // Two digests at once keep their own state.
  auto a = Md5::start();
  auto b = Md5::start();
  ASSERT_TRUE(a && b);
  a->update(bytes_of("a"));
  b->update(bytes_of("abc"));
  EXPECT_EQ(hex(a->finish()), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(hex(b->finish()), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace varnalo::core::export_::detail

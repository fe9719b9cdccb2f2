// The checking pass of the JSON record reader: one scan over the whole document checks
// its syntax, nesting and trailing text and writes a compact log of its events, which the
// reader then walks. Nothing is converted here: numbers and strings are only located.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnalo::core::detail {

enum class JsonEv : std::uint8_t {
  Null,
  Bool,
  Number,
  String,
  Key,
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
};

// The events of a document as a byte log, a few bytes per token: a tag byte (the kind,
// and a flag), the change of the offset from the event before as a zigzag
// variable-length number, then for Number, String and Key the length of the token's text
// as a variable-length number. The offset is that of a scalar's last byte, of a string's
// closing quote, of a bracket; the text stands in the document just before a string's
// closing quote, and ends at a number's last byte. The flag is a boolean's value, and
// marks a string or key whose text holds escapes.
//
// The log grows in fixed blocks, so it is never copied while it grows: the peak stays a
// small multiple of the document's size, whatever its shape.
class JsonEventLog {
 public:
  static constexpr unsigned char kFlag = 0x80;

  void byte(unsigned char b) {
    if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kBlock));
    blocks_[size_ / kBlock][size_ % kBlock] = b;
    ++size_;
  }
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      byte(static_cast<unsigned char>(v | 0x80));
      v >>= 7;
    }
    byte(static_cast<unsigned char>(v));
  }

  std::size_t size() const { return size_; }
  unsigned char at(std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  std::uint64_t read_varint(std::size_t& i) const {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      const unsigned char b = at(i++);
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::size_t size_ = 0;
};

inline std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Why a document was refused, and the byte offset to report (at most the text's size).
struct JsonScanFailure {
  enum class Kind {
    Syntax,    // malformed JSON
    Trailing,  // something other than white space after the value
    TooDeep,   // nesting past the depth budget
  };
  Kind kind;
  std::string text;  // the description of a syntax error
  std::size_t offset;
};

// Scans the whole text. Containers may nest at most `depth_budget` minus one levels.
std::expected<JsonEventLog, JsonScanFailure> scan_json(std::string_view text, std::size_t depth_budget);

}  // namespace varnalo::core::detail

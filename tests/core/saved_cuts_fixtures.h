// What the saved-cuts tests share: a folder that writes and lists its files, the
// fingerprint's oracle, and a small document with its exact bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/path_text.h"
#include "core/saved_cuts.h"
#include "tests/support/temp_folder.h"

namespace varnalo::test {

// A temporary folder that writes named files into itself and lists what it holds.
class TempDir : public TempFolder {
 public:
  // Returns the full path inside the folder, so a test can hand it straight to the code it
  // exercises.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path p = path() / core::text_path(name);
    write_file(p, bytes);
    return p;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // Directory order is unspecified, so the names are sorted below; comparing the whole list also
    // exposes a file left behind by a failed write.
    for (const auto& e : std::filesystem::directory_iterator(path())) out.push_back(core::name_text(e.path()));
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Plain FNV-1a 64 over a byte string, the oracle for the fingerprint's two passes.
inline std::string fnv_hex(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Going through unsigned char keeps bytes from 0x80 up from sign-extending into the high bits of
  // the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // Sixteen zero-padded hex digits and the terminator.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// The i / 251 term breaks the 256-byte repeat of i * 7: byte 0 is 0 but byte 256 is (1792 + 1) &
// 0xff = 1, so reading at the wrong offset tends to change the hash.
inline std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// Builds values too large for an integer literal, digit by digit: "42" gives 4, then 4 * 10 + 2.
// Nothing is checked, so pass decimal digits only.
inline core::Uint128 u128_from(std::string_view digits) {
  core::Uint128 v = 0;
  for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

// Must stay in step with kSmallDocument, which is this value's serialized form.
inline core::SavedCuts small_document() {
  core::SavedCuts s;
  s.release_id = 123;
  core::Recording r;
  // The quotes and the backslash need JSON escapes.
  r.path = "/music/Kestrel \"Hum\"\\side1.wav";
  r.size = 1000;
  r.modified_ns = u128_from("170000000000000000000000000000000000042");
  r.hash = "0123456789abcdef";
  s.recordings.push_back(r);
  core::SideState a;
  a.name = "A";
  a.file_index = 0;
  a.start = 441;
  a.end = 44100;
  // The sum is not exactly 0.3, so its text needs 17 significant digits to survive.
  a.cuts = {{22050, 1.0, false, false}, {30000, 0.1 + 0.2, true, true}};
  a.track_count = 3;
  a.mapping_flagged = true;
  // Side B leaves file_index, cuts and mapping_flagged unset; the text shows their defaults.
  core::SideState b;
  b.name = "B";
  b.start = 0;
  b.end = 100;
  b.track_count = 1;
  b.start_flagged = true;
  s.sides = {a, b};
  return s;
}

// Compared byte for byte with the written file, so indentation, key order and the missing final
// newline all matter.
inline constexpr std::string_view kSmallDocument = R"({
  "version": 1,
  "release_id": 123,
  "recordings": [
    {
      "path": "/music/Kestrel \"Hum\"\\side1.wav",
      "size": 1000,
      "modified_ns": 170000000000000000000000000000000000042,
      "hash": "0123456789abcdef"
    }
  ],
  "sides": [
    {
      "name": "A",
      "file_index": 0,
      "start": 441,
      "end": 44100,
      "cuts": [
        {
          "frame": 22050,
          "confidence": 1.0,
          "flagged": false,
          "edited": false
        },
        {
          "frame": 30000,
          "confidence": 0.30000000000000004,
          "flagged": true,
          "edited": true
        }
      ],
      "track_count": 3,
      "mapping_flagged": true,
      "start_flagged": false
    },
    {
      "name": "B",
      "file_index": 0,
      "start": 0,
      "end": 100,
      "cuts": [],
      "track_count": 1,
      "mapping_flagged": false,
      "start_flagged": true
    }
  ]
})";

}  // namespace varnalo::test

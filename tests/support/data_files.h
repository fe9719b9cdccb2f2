// The documents kept in tests/data, checked as they are read: a missing, unreadable or
// broken one throws with the file's name, so the test fails there instead of indexing
// into an empty record.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/raw_release.h"
#include "core/release.h"

namespace varnalo::test {

// `name` relative to tests/data, as "discogs/release-5967.json".
inline std::filesystem::path data_path(std::string_view name) {
  return std::filesystem::path(VARNALO_TEST_DATA_DIR) / name;
}

inline std::string read_data(std::string_view name) {
  const std::filesystem::path path = data_path(name);
  std::ifstream in(path, std::ios::binary);
  if (in && std::filesystem::is_regular_file(path)) {
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (!in.bad()) return bytes;
  }
  throw std::runtime_error("cannot read test data " + path.string());
}

// A Discogs release document from tests/data, built into the release model.
inline core::Release data_release(std::string_view name) {
  auto raw = core::parse_raw_release(read_data(name));
  if (!raw) throw std::runtime_error("test data " + data_path(name).string() + ": " + raw.error().message());
  return core::release_from_raw(std::move(*raw));
}

}  // namespace varnalo::test

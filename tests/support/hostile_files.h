// Local files that attack a reader: TOML nested past any sane depth, a link to an
// endless device, a FIFO nobody writes to, a folder, and a file past the reader's cap.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/temp_folder.h"

namespace varnalo::test {

enum class Hostile { DeepDottedKeys, DeepTableHeaders, DeepKeysInAnInlineTable, EndlessFile, Fifo, Folder, Oversize };

// Nesting that overflows a recursive TOML reader: 40,000 levels (an 80 KB file).
inline constexpr std::size_t kHostileDepth = 40'000;

inline std::string repeated(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// Puts the hostile file at `path`. An oversize file is `good` (a text the reader
// accepts) padded with spaces to one byte past `cap`.
inline void make_hostile(Hostile kind, const std::filesystem::path& path, std::string_view good = "",
                         std::uint64_t cap = 0) {
  std::filesystem::create_directories(path.parent_path());
  switch (kind) {
    case Hostile::DeepDottedKeys:
      write_file(path, repeated("x.", kHostileDepth) + "y = 1\n");
      return;
    case Hostile::DeepTableHeaders:
      write_file(path, "[" + repeated("x.", kHostileDepth) + "y]\n");
      return;
    case Hostile::DeepKeysInAnInlineTable:
      write_file(path, "a = {" + repeated("x.", kHostileDepth) + "y = 1}\n");
      return;
#ifdef _WIN32
    // Windows has neither in its file system: a test that asks for them is left out there.
    case Hostile::EndlessFile:
    case Hostile::Fifo:
      throw std::runtime_error("no endless file or FIFO on Windows");
#else
    case Hostile::EndlessFile:
      std::filesystem::create_symlink("/dev/zero", path);
      return;
    case Hostile::Fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      return;
#endif
    case Hostile::Folder:
      std::filesystem::create_directory(path);
      return;
    case Hostile::Oversize: {
      std::string text(good);
      text.resize(static_cast<std::size_t>(cap) + 1, ' ');
      write_file(path, text);
      return;
    }
  }
}

}  // namespace varnalo::test

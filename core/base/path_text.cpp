// Paths as text for messages and progress events, and as the program's own text.
#include "core/base/path_text.h"

#include <type_traits>

#include "core/base/text.h"

namespace varnalo::core {

namespace {


// UTF-16 units as UTF-8, a surrogate without its pair encoded like any other code point.
template <class Units>
std::string from_wide(const Units& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto c = static_cast<char32_t>(static_cast<std::uint16_t>(units[i]));
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
      const auto low = static_cast<char32_t>(static_cast<std::uint16_t>(units[i + 1]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8_keeping_surrogates(out, c);
  }
  return out;
}

// UTF-8 (surrogates too) as UTF-16 units; a byte that starts no sequence stands for
// itself as U+FFFD would hide it: as the unit of its own value, so no text is lost.
template <class Units>
Units to_wide(std::string_view text) {
  Units out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = byte(i);
    std::size_t length = b < 0x80 ? 1 : b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (b >= 0xF5) length = 0;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool whole = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) whole = false;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (!whole) {
      out += static_cast<typename Units::value_type>(b);
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<typename Units::value_type>(0xD800 + (c >> 10));
      out += static_cast<typename Units::value_type>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<typename Units::value_type>(c);
    }
    i += length;
  }
  return out;
}

// Templates, so that only the branch of the platform's own path type is compiled.
template <class Path>
std::string text_of(const Path& path) {
  if constexpr (std::is_same_v<typename Path::value_type, wchar_t>) {
    return from_wide(path.native());
  } else {
    return path.native();
  }
}

template <class Path>
Path path_of(std::string_view text) {
  if constexpr (std::is_same_v<typename Path::value_type, wchar_t>) {
    return Path(to_wide<typename Path::string_type>(text));
  } else {
    return Path(std::string(text));
  }
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return text_of(path); }

std::filesystem::path text_path(std::string_view text) { return path_of<std::filesystem::path>(text); }

std::string name_text(const std::filesystem::path& path) { return path_text(path.filename()); }

std::string display_path(const std::filesystem::path& path) { return to_utf8_lossy(path_text(path)); }

std::string marked_path(const std::filesystem::path& path) { return mark_control_characters(display_path(path)); }

std::string terminal_path(const std::filesystem::path& path) { return terminal_text(marked_path(path)); }

std::string terminal_file_name(const std::filesystem::path& path) {
  return terminal_path(path.has_filename() ? path.filename() : path);
}

std::string display_file_name(const std::filesystem::path& path) { return to_utf8_lossy(path_text(path.filename())); }

}  // namespace varnalo::core

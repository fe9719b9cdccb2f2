// Paths and names as text for messages: bytes that are not UTF-8 become U+FFFD.
#pragma once

#include <climits>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnalo::core {

// A path as the program's text: on POSIX its bytes as they are; where paths are UTF-16
// (Windows) their UTF-8, a lone surrogate as its own three bytes, so that every name the
// file system holds comes back whole through text_path.
std::string path_text(const std::filesystem::path& path);
// The path such text names: text_path(path_text(p)) is p. UTF-8 on Windows becomes its
// UTF-16 (never byte by byte, as a path made from a std::string is there).
std::filesystem::path text_path(std::string_view text);
// The last component of a path as the program's text (path_text), as a name in its folder.
std::string name_text(const std::filesystem::path& path);

// The longest path the system opens, in its own units: PATH_MAX bytes on POSIX; on
// Windows a long path's (\\?\) UTF-16 units, not the 260 of the old calls.
#ifdef _WIN32
inline constexpr std::size_t kLongestPath = 32767;
#else
inline constexpr std::size_t kLongestPath = PATH_MAX;
#endif

// A path as shown in messages; never refused.
std::string display_path(const std::filesystem::path& path);

// A path as an error message quotes it: the display path with its control characters
// marked (mark_control_characters), so a file name can't break the error's line.
std::string marked_path(const std::filesystem::path& path);

// A path as a line on the terminal shows it: marked, with what is left of DEL and C1 then
// replaced (terminal_text). Every line that names a path to the user shows it so.
std::string terminal_path(const std::filesystem::path& path);

// The last component of a path (the whole path when it has none) as a line on the terminal
// shows it (terminal_path): a recording named in a listing or on the review screen.
std::string terminal_file_name(const std::filesystem::path& path);

// The last component of a path as text (empty when there is none).
std::string display_file_name(const std::filesystem::path& path);

}  // namespace varnalo::core

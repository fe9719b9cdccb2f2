// The hidden names an export writes under beside a final name, and their one rule: a
// temporary name only ever holds what an export wrote, a set-aside name only an old file
// kept until the run has succeeded. The output template refuses to give a track such a
// name, so nothing but an export makes one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace varnalo::core {

// '.03 Song.flac.part.flac' beside '03 Song.flac'.
std::filesystem::path track_temp_path(const std::filesystem::path& final_path,
                                      std::string_view ext);
// '.folder.jpg.part' beside 'folder.jpg'.
std::filesystem::path cover_temp_path(const std::filesystem::path& target);
// Where an existing file is kept until the commit has succeeded: '.03 Song.flac.old.part'
// beside '03 Song.flac' (slot 0), or while an interrupted run's old copy keeps that name,
// '.03 Song.flac.old.1.part' and on (slots 1 to kSetAsideSlots - 1). A copy in a later slot
// was set aside later.
inline constexpr size_t kSetAsideSlots = 4;
std::filesystem::path set_aside_path(const std::filesystem::path& final_path, size_t slot = 0);
// Every set-aside name of a final path, slot 0 first.
std::vector<std::filesystem::path> set_aside_paths(const std::filesystem::path& final_path);

// Whether a file name could be one of the hidden names above of some other file name (a
// dot, that name, then '.part.flac', '.part.wav', '.part', '.old.part' or '.old.N.part'),
// letter case aside.
bool has_hidden_form(std::string_view file_name);

}  // namespace varnalo::core

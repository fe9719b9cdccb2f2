// The whole program against a fake Discogs: its own folders, a token, the fake's address,
// and small release and search documents made to measure.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/path_text.h"
#include "tests/cli/binary.h"
#include "tests/support/fake_discogs.h"
#include "tests/support/recording_generator.h"
#include "tests/support/temp_folder.h"

namespace varnalo::test {

// One track of a made-up release: position, title, listed length ("" for none).
struct DocTrack {
  std::string position;
  std::string title;
  std::string duration;
};

// A release document as GET /releases/{id} answers it.
inline std::string release_document(std::uint64_t id, const std::string& artist, const std::string& title,
                                    const std::vector<DocTrack>& tracks, bool with_label = true) {
  nlohmann::json doc = {{"id", id},
                        {"title", title},
                        {"year", 1984},
                        {"country", "UK"},
                        {"artists", {{{"name", artist}, {"join", ""}}}},
                        {"formats", {{{"name", "Vinyl"}, {"qty", "1"}, {"descriptions", {"LP", "Album"}}}}},
                        {"genres", {"Rock"}},
                        {"uri", "https://www.discogs.com/release/" + std::to_string(id)}};
  doc["labels"] = with_label ? nlohmann::json::array({{{"name", "Acme"}, {"catno", "AC-" + std::to_string(id)}}})
                             : nlohmann::json::array();
  nlohmann::json list = nlohmann::json::array();
  for (const DocTrack& t : tracks) {
    list.push_back({{"position", t.position}, {"type_", "track"}, {"title", t.title}, {"duration", t.duration}});
  }
  doc["tracklist"] = list;
  return doc.dump();
}

// A search answer listing releases by id and title.
inline std::string search_document(const std::vector<std::pair<std::uint64_t, std::string>>& releases) {
  nlohmann::json results = nlohmann::json::array();
  for (const auto& [id, title] : releases) {
    results.push_back({{"id", id},
                       {"type", "release"},
                       {"title", title},
                       {"year", "1984"},
                       {"country", "UK"},
                       {"format", {"Vinyl", "LP"}},
                       {"label", {"Acme"}},
                       {"catno", "AC-" + std::to_string(id)}});
  }
  return nlohmann::json{{"pagination", {{"page", 1}, {"pages", 1}}}, {"results", results}}.dump();
}

class Program {
 public:
  Program() {
    options_.env["VARNALO_CONFIG_DIR"] = (dir_ / "config").string();
    options_.env["VARNALO_CACHE_DIR"] = (dir_ / "cache").string();
    options_.env["VARNALO_DISCOGS_URL"] = discogs.base_url();
    options_.env["VARNALO_DISCOGS_TOKEN"] = "test-token";
    for (const char* name : {"VARNAL_CONFIG_DIR", "VARNAL_CACHE_DIR", "VARNAL_DISCOGS_TOKEN", "VARNAL_DISCOGS_URL"}) {
      options_.env[name] = std::nullopt;
    }
  }

  BinaryRun run(const std::vector<std::string>& args) const { return run_binary(args, options_); }
  // With standard output going to `stdout_file` instead of being captured.
  BinaryRun run(const std::vector<std::string>& args, const std::filesystem::path& stdout_file) const {
    BinaryOptions o = options_;
    o.stdout_file = stdout_file;
    return run_binary(args, o);
  }
#ifndef _WIN32
  // Under an open-file limit (soft, hard) of its own.
  BinaryRun run(const std::vector<std::string>& args, struct rlimit open_files) const {
    BinaryOptions o = options_;
    o.open_files = open_files;
    return run_binary(args, o);
  }
#endif
  // The options of its runs, for one to change before run_binary.
  const BinaryOptions& options() const { return options_; }
  void set_env(const std::string& name, const std::string& value) { options_.env[name] = value; }
  void without_token() { options_.env["VARNALO_DISCOGS_TOKEN"] = std::nullopt; }
  void write_config(const std::string& toml) const { write_file(dir_ / "config" / "config.toml", toml); }

  void serve_release(std::uint64_t id, const std::string& document) {
    discogs.answer("/releases/" + std::to_string(id), FakeAnswer::json(document));
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  // A path in the folder, `name` in the generic form ("rec/side-a.wav") written the
  // platform's way, as the program writes the paths it makes.
  std::filesystem::path path(const std::string& name) const {
    std::filesystem::path p = dir_ / core::text_path(name);
    return p.make_preferred();
  }

  FakeDiscogs discogs;

 private:
  TempFolder dir_;
  BinaryOptions options_;
};

// A stereo 16-bit recording of sides of the given track lengths, written to `path`.
// Without a lead-in groove the side's start needs no checking, so nothing is flagged.
inline RecordingTruth write_sides(const std::filesystem::path& path, const std::vector<std::vector<double>>& sides,
                                  std::uint64_t seed, bool lead_in = true) {
  RecordingSpec recipe;
  recipe.seed = seed;
  for (const auto& tracks : sides) {
    recipe.sides.push_back(typical_side(tracks));
    if (!lead_in) recipe.sides.back().lead_in_secs = 0.0;
  }
  return write_recording(recipe, path);
}

inline RecordingTruth write_side(const std::filesystem::path& path, const std::vector<double>& track_secs,
                                 std::uint64_t seed, bool lead_in = true) {
  return write_sides(path, {track_secs}, seed, lead_in);
}

// A generated recording as a recorder that stopped before it went back to write the sizes
// leaves it: a header that announces no frames, with all the samples after it (the WAV's
// data size, or the AIFF's frame count and sound chunk size, never written).
inline void unfinish_header(const std::filesystem::path& path) {
  std::string bytes = read_file(path);
  auto put = [&](std::size_t at, std::string_view value) { bytes.replace(at, value.size(), value); };
  if (bytes.starts_with("RIFF")) {
    put(40, std::string(4, '\0'));  // the generator's WAV header is 44 bytes
  } else {
    put(22, std::string(4, '\0'));             // COMM's frame count
    put(42, std::string("\0\0\0\x08", 4));  // SSND: its offset and block size only
  }
  write_file(path, bytes);
}

}  // namespace varnalo::test

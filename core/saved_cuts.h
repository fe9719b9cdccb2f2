// The saved-cuts file beside the first recording: its records, name, fingerprints,
// reading, checking, writing and setting aside.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace varnalo::core {

// Nanoseconds since 1970 need more than 64 bits for far dates; the file holds up to 39 digits.
__extension__ typedef unsigned __int128 Uint128;

// One cut of a side; `frame` is the first frame of the track after the cut.
struct CutState {
  std::uint64_t frame = 0;
  double confidence = 0.0;  // 0 to 1, always finite
  bool flagged = false;
  bool edited = false;
};

// One side as reviewed. Read from the file, its numbers are unchecked: `file_index`, the
// frames and `track_count` must be checked against the recordings before they are used.
struct SideState {
  std::string name;
  std::uint64_t file_index = 0;
  std::uint64_t start = 0;  // sample frames in the side's recording
  std::uint64_t end = 0;
  std::vector<CutState> cuts;  // ascending frames
  std::uint64_t track_count = 0;
  bool mapping_flagged = false;
  bool start_flagged = false;
};

// The fingerprint of one recording.
struct Recording {
  std::filesystem::path path;  // absolute at save time
  std::uint64_t size = 0;
  Uint128 modified_ns = 0;  // 0 before 1970
  std::string hash;         // 16 lower-case hex digits
};

struct SavedCuts {
  std::uint32_t version = 1;
  std::uint64_t release_id = 0;
  std::vector<Recording> recordings;  // in the order the recordings were given
  std::vector<SideState> sides;
};

struct SavedCutsError {
  enum class Kind {
    Io,       // path, action, code or detail
    Parse,    // detail: the JSON reader's message
    Version,  // version
    NotText,  // path: a recording path that is not valid Unicode
  };
  Kind kind = Kind::Io;
  std::filesystem::path path;
  std::string action;     // Io: "open", "read", "write", ...
  std::error_code code;   // Io: the system's error, when there is one
  std::string detail;     // Io without a code; Parse
  std::uint64_t version = 0;

  // "could not read /x/a.wav: no such file or directory", "unknown version 2", ...
  std::string message() const;
  // The cause alone, without the action and path: "no such file or directory".
  std::string reason() const;
};

// `path` with `suffix` added to its last component's name.
std::filesystem::path with_name_suffix(const std::filesystem::path& path, std::string_view suffix);

// The saved-cuts file of a run: the first recording's name plus ".varnalo.json" beside it.
// Only works out the name; the disk is not touched.
std::filesystem::path saved_cuts_path(const std::filesystem::path& first_recording);
// Moves a file of the older name (".varnal.json") to saved_cuts_path's name when nothing
// has that name, so that the run about to read the saved cuts finds it; a file of the new
// name is never replaced. Best effort, like all housekeeping: a failed move leaves the old
// file where it is.
void take_over_legacy_saved_cuts(const std::filesystem::path& first_recording);

std::expected<Recording, SavedCutsError> fingerprint_recording(const std::filesystem::path& path);

std::expected<SavedCuts, SavedCutsError> new_saved_cuts(
    std::uint64_t release_id, std::span<const std::filesystem::path> recordings,
    std::vector<SideState> sides);

// Written files hold a few kilobytes (a side of forty cuts is about 4 KB); a file far
// past that is not ours and is not read.
inline constexpr std::uint64_t kSavedCutsMaxBytes = 8 * 1024 * 1024;

// Nothing when there is no file. Anything but a regular file of at most
// kSavedCutsMaxBytes is an I/O error.
std::expected<std::optional<SavedCuts>, SavedCutsError> read_saved_cuts(
    const std::filesystem::path& path);
// Reads a document from memory, by the same rules.
std::expected<SavedCuts, SavedCutsError> parse_saved_cuts(std::string_view text);

// Nothing when the saved fingerprints still match the recordings, else the reason.
std::optional<std::string> check_recordings(const SavedCuts& saved,
                                            std::span<const std::filesystem::path> recordings);

// The release of usable saved cuts beside the recordings, after taking over a file of the
// older name; every failure gives nothing.
std::optional<std::uint64_t> saved_release_for(std::span<const std::filesystem::path> recordings);

// The document as written: pretty, keys in their fixed order, no final line break.
std::expected<std::string, SavedCutsError> serialize_saved_cuts(const SavedCuts& saved);

// Writes through a fresh ".varnalo-XXXXXX.part" file in the target's folder, flushed to the
// disk and then moved over the target; a failure leaves the old file and no temporary file.
std::expected<void, SavedCutsError> write_saved_cuts(const std::filesystem::path& path,
                                                     const SavedCuts& saved);

// Moves the file to its name plus ".bak" (replacing an older one); nothing when nothing
// stands at the name, else the new path. A name that can't be looked at is an error.
std::expected<std::optional<std::filesystem::path>, SavedCutsError> move_to_bak(
    const std::filesystem::path& path);

std::vector<SideState> clone_sides(const std::vector<SideState>& sides);

}  // namespace varnalo::core

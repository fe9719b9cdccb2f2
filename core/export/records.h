// The records passed between the front end, the export plan, the run, the writers and
// verification, and ExportError, the one error type of the whole export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/audio/reader.h"
#include "core/base/error.h"
#include "core/base/fd.h"
#include "core/discogs/cover.h"
#include "core/export/samples.h"
#include "core/export/tags.h"
#include "core/template.h"

namespace varnalo::core::export_ {

// Built by the front end, only read by the export.
struct ExportOptions {
  std::filesystem::path output_dir;
  OutputTemplate template_;  // `template` is a keyword
  std::optional<discogs::CoverArt> cover;  // embedded and written beside the tracks
  bool flac = true;          // FLAC when true, WAV when false
  bool normalize = false;
  bool true_peak = false;    // read only with normalize
  bool to_24_bit = false;    // has an effect only when an album gain is applied
  bool overwrite = false;
};

// One written file.
struct WrittenTrack {
  std::filesystem::path path;  // final path
  std::string position;        // empty for hidden audio
  std::string title;           // "Untitled" for hidden audio
  std::uint64_t recording = 0; // index among the report's files
  std::uint64_t frames = 0;
  std::uint32_t disc = 0;
  std::uint32_t number = 0;
  std::uint16_t bits = 0;
  bool float_ = false;         // 32-bit float samples
  bool dithered = false;       // the gain mode is 1
  bool flagged = false;
  bool hidden = false;

  friend bool operator==(const WrittenTrack&, const WrittenTrack&) = default;
};

// One file to write. Its WrittenTrack part is handed on unchanged to the summary.
struct TrackJob : WrittenTrack {
  std::filesystem::path source;     // the recording
  std::filesystem::path temp_path;  // hidden name the file is written under
  TagList tags;
  GainSpec gain;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;  // exclusive
  std::uint64_t ordinal = 0;    // 1-based position in the plan; seeds the dither
  std::uint16_t out_bits = 0;   // always equal to bits
  bool out_float = false;       // always equal to float_
};

// What an export put back or leaves under hidden names beside its tracks, told in note
// lines whether it succeeds or fails.
struct LeftBehind {
  // Final paths whose old file, set aside by an interrupted export, went back.
  std::vector<std::filesystem::path> put_back;
  // What stood at temporary names in a folder this run holds, which it removed: an
  // interrupted export's unfinished files.
  std::vector<std::filesystem::path> removed;
  // Second names an interrupted export gave old tracks still in place under their own,
  // which this run removed.
  std::vector<std::filesystem::path> second_names;
  // Set-aside copies an interrupted export left, kept beside a track in place.
  std::vector<std::filesystem::path> kept_aside;
  // Such copies beside a track this run replaced, which it removed once it had succeeded.
  std::vector<std::filesystem::path> copies_removed;
  // Set-aside copies and unfinished files found in a folder this run could not lock, left
  // as they are: nothing tells an interrupted export's file from a live one's there.
  std::vector<std::filesystem::path> untouched;
  // Old tracks waiting under a set-aside name because they could not go back under their
  // own: another program's file has it, or the move back failed.
  std::vector<std::filesystem::path> waiting;
  // Old tracks set aside by an interrupted export whose own name is missing (or could not
  // be looked at), in a folder this run holds, that it stopped before it tried to put back.
  std::vector<std::filesystem::path> not_yet_back;
  // Unfinished files an interrupted export left at temporary names, in a folder this run
  // holds, that it stopped before it removed.
  std::vector<std::filesystem::path> unfinished;
  // Hidden names of this run's (its temporary files, second names of old tracks) that it
  // could not remove.
  std::vector<std::filesystem::path> not_removed;
  // Hidden names of this run's that came to hold a file it did not put there, left as they
  // are.
  std::vector<std::filesystem::path> not_ours;

  bool empty() const {
    return put_back.empty() && removed.empty() && second_names.empty() && kept_aside.empty() &&
           copies_removed.empty() &&
           untouched.empty() && waiting.empty() && not_yet_back.empty() && unfinished.empty() &&
           not_removed.empty() && not_ours.empty();
  }
  // Adds what `more` tells after what this does.
  void add(const LeftBehind& more);
};

// What a finished export returns.
struct ExportSummary {
  std::optional<double> gain_db;  // rounded to 0.01; absent when no gain was applied
  std::vector<WrittenTrack> tracks;
  std::vector<std::filesystem::path> cover_files;
  bool true_peak = false;
  LeftBehind left;
};

struct ExportError {
  enum class Kind {
    Exists,
    DuplicatePath,
    ReplacesRecording,  // path: the recording an output file would replace; name: the
                        // output's name (final or hidden) that holds it; at_name: what stands there
    FolderBusy,         // path: the folder another export holds
    Audio,
    Io,
    Encode,
    Tag,
    Verify,
    Cancelled,
    Thread,
    OpenFiles,  // msg: how many descriptors the run needs and may have
    HiddenName,  // path: the track the template names like a hidden file; msg: the refusal
  };
  Kind kind = Kind::Cancelled;
  std::vector<std::filesystem::path> paths;     // Exists
  // What the run put back and leaves under hidden names, the rollback's part included.
  LeftBehind left;
  std::filesystem::path path;                // final path of the file, folder or cover target
  std::string source;                        // Io, Plain: the I/O error's text (the cause)
  // The export's own outcomes of moving files about, each an Io of path with its fields.
  enum class IoCase {
    Plain,               // source
    InTheWay,            // name: an entry at the temporary name, which this run never removes
    LeftoverNotRemoved,  // name: the temporary name in a folder this run holds; reason
    NotLookedUp,         // name: one of path's hidden names; reason
    ReplacedMeanwhile,   // the file at path, about to be replaced, was replaced meanwhile
    AsideNamesTaken,     // paths: every set-aside name of path, all taken
    LinkUnseen,          // name: the temporary file, linked to path but not seen there
    AsideLinkUnseen,     // name: the set-aside name the old file at path was linked to, not seen
  };
  IoCase io_case = IoCase::Plain;
  std::filesystem::path name;
  // ReplacesRecording: the recording itself at name (under another spelling, or another
  // name of the same file), or another file holding its bytes.
  enum class AtName { Recording, Copy };
  AtName at_name = AtName::Recording;
  std::error_code reason;
  std::string msg;                           // Encode, Tag, Verify, Thread
  std::optional<audio::AudioError> audio;    // Audio: keeps the recording's own path

  static ExportError from_audio(audio::AudioError error);
  static ExportError exists(std::vector<std::filesystem::path> paths);
  static ExportError duplicate_path(std::filesystem::path path);
  static ExportError replaces_recording(std::filesystem::path recording,
                                        std::filesystem::path name = {},
                                        AtName at_name = AtName::Recording);
  // The output template gives the track at path a name of the form of the export's hidden
  // names; msg is the template's refusal.
  static ExportError hidden_name(std::filesystem::path path, std::string msg);
  static ExportError folder_busy(std::filesystem::path folder);
  static ExportError io(std::filesystem::path path, std::error_code source);
  static ExportError io(std::filesystem::path path, std::string source);
  // The temporary file of path could not be created at temp: Io on path, which names the
  // entry in the way when one stands at temp (this run never removes it).
  static ExportError not_created(std::filesystem::path path, const std::filesystem::path& temp,
                                 std::error_code source);
  // What stands at the temporary name of path, in a folder this run holds locked, could not
  // be removed: Io on path, saying what it is.
  static ExportError leftover_not_removed(std::filesystem::path path,
                                          const std::filesystem::path& temp, std::error_code source);
  // What stands at `name`, one of path's names, could not be looked up (anything but
  // "nothing there"): Io on path, naming it.
  static ExportError not_looked_up(std::filesystem::path path, const std::filesystem::path& name,
                                   std::error_code source);
  // The same where the look-up failed at failure.path: path's folder is named alone.
  static ExportError not_looked_up(std::filesystem::path path, const LookupError& failure);
  // The run would hold more descriptors at once than the process may open (limit); where
  // that is more than the hard limit too, only raising the hard limit helps.
  static ExportError open_files(size_t needed, size_t limit, std::optional<size_t> hard_limit);
  // The file at path, about to be replaced, was replaced by another program meanwhile.
  static ExportError replaced_meanwhile(std::filesystem::path path);
  // The link that was to give `other` (the temporary file) the name path, or the old file
  // at path the set-aside name `other` (old_copy), was said to be made but then not seen.
  static ExportError link_unseen(std::filesystem::path path, std::filesystem::path other, bool old_copy);
  // Every set-aside name of path (`asides`) is taken, so its old file can't be kept until
  // the run has succeeded: Io on path, naming them.
  static ExportError aside_names_taken(std::filesystem::path path,
                                       const std::vector<std::filesystem::path>& asides);
  static ExportError encode(std::filesystem::path path, std::string msg);
  static ExportError tag(std::filesystem::path path, std::string msg);
  static ExportError verify(std::filesystem::path path, std::string msg);
  static ExportError cancelled();
  // A worker thread the system refused to start.
  static ExportError thread(std::error_code source);

  std::string message() const;
  // Io: what follows the path in the message.
  std::string io_cause() const;
  // The message, then its cause (the I/O error of Io, the audio error's own cause). For
  // Exists, the message's first line alone: the error line is the last line said, and the
  // caller lists the paths before it.
  ErrorChain chain() const;
};

// A failure of the FLAC frame encoder, carried as an I/O error of the file.
ExportError flac_encoder_error(std::filesystem::path path, std::string_view encoder_message);

}  // namespace varnalo::core::export_

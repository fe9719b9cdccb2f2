// The saved-cuts file: fingerprints, the fixed-order JSON document and its strict reading.
#include "core/saved_cuts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>


#include <fmt/format.h>

#include "core/base/fd.h"
#include "core/base/file_io.h"
#include "core/base/json.h"
#include "core/base/json_writer.h"
#include "core/base/path_text.h"
#include "core/base/replace_file.h"
#include "core/base/folder.h"
#include "core/base/text.h"

namespace varnalo::core {
namespace fs = std::filesystem;

namespace {

// The offset basis and prime of 64-bit FNV. They are part of the file format in effect: with other
// values no stored hash would match, and check_recordings would reject sidecars already written.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
// A fingerprint reads this much from each end, so it stays cheap for long recordings.
constexpr std::uint64_t kHashSpan = 1024 * 1024;
constexpr std::string_view kSuffix = ".varnalo.json";
// Used only to find a sidecar under the older name and move it to the current one; nothing here
// writes it.
constexpr std::string_view kLegacySuffix = ".varnal.json";

// Lets a system message follow a colon, as in "Permission denied" becoming "permission denied".
// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF.
std::string lower_first(std::string text) {
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

SavedCutsError io_error(const fs::path& path, std::string action, std::error_code code) {
  SavedCutsError e;
  e.kind = SavedCutsError::Kind::Io;
  e.path = path;
  e.action = std::move(action);
  e.code = code;
  return e;
}

// For failures without a system code. The code stays zero, which is how reason() knows to use the
// detail text.
SavedCutsError io_error(const fs::path& path, std::string action, std::string detail) {
  SavedCutsError e = io_error(path, std::move(action), std::error_code{});
  e.detail = std::move(detail);
  return e;
}

// Reads exactly `n` bytes from `offset` into the hash; a short read means the file shrank.
std::expected<void, SavedCutsError> hash_bytes(int fd, const fs::path& path, std::uint64_t offset,
                                               std::uint64_t n, std::uint64_t& hash) {
  // One span of 1 MiB takes sixteen reads of this buffer. The hash is carried in and out by
  // reference, so a second call continues where the first stopped; after an error it holds a
  // partial value that must not be used.
  std::vector<char> buffer(64 * 1024);
  while (n > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
    const auto got = read_up_to_at(fd, buffer.data(), want, offset);
    if (!got) return std::unexpected(io_error(path, "read", got.error()));
    if (*got < want) return std::unexpected(io_error(path, "read", "the file ended early"));
    for (std::size_t i = 0; i < want; ++i) {
      // XOR first and multiply second is the FNV-1a order. The cast keeps bytes from 0x80 up from
      // being sign-extended where char is signed, which would change the upper bits and make the
      // hash depend on the platform.
      hash ^= static_cast<unsigned char>(buffer[i]);
      hash *= kFnvPrime;
    }
    offset += want;
    n -= want;
  }
  return {};
}

// Nanoseconds since the Unix epoch of the last write; 0 before it.
Uint128 modified_ns_of(const Entry& e) {
  if (e.modified_seconds < 0) return 0;
  // The seconds are widened before the multiplication, so the product is formed in 128 bits and
  // cannot overflow.
  return static_cast<Uint128>(e.modified_seconds) * 1'000'000'000U + static_cast<Uint128>(e.modified_nanoseconds);
}

// Collects the digits from the lowest up and reverses them: 120 gives "021", then "120". Zero
// needs its own case because the loop would add no digit for it.
std::string u128_digits(Uint128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Accepts plain decimal digits only; a sign, a space or an empty text gives nothing. The largest
// 128-bit value has 39 digits, so longer text is refused at once.
std::optional<Uint128> parse_u128(std::string_view digits) {
  if (digits.empty() || digits.size() > 39) return std::nullopt;
  const Uint128 max = ~Uint128{0};
  Uint128 v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap unnoticed. The largest value ends
    // in 5: with all the digits before it read, a final 5 just passes, while a final 6 makes the
    // limit one smaller and is refused.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// ---- writing ----

// The shortest text that reads back to the same double, with a fraction even when whole.
// Not json_number's form: below 1e-4 it has the exponent form "1e-05", which files
// already written hold.
std::string float_text(double v) {
  // JSON has no form for NaN or infinity, so such a value must not get this far.
  if (!std::isfinite(v)) throw std::logic_error("a saved confidence is not finite");
  std::string s = fmt::format("{}", v);
  // A whole value such as 1 prints without a fraction and becomes "1.0"; "0.87" and "1e-05"
  // already contain a point or an exponent and stay as they are.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

void field(PrettyJsonWriter& w, std::string_view k, std::uint64_t v) {
  w.key(k);
  w.number(v);
}
// Without this overload a bool would convert to the integer one and be written as 1 or 0, which is
// not a JSON boolean.
void field(PrettyJsonWriter& w, std::string_view k, bool v) {
  w.key(k);
  w.boolean(v);
}

}  // namespace

// ---- reading ----
// The record readers live in this namespace (with internal linkage) so that the
// reader's list and optional helpers find them by argument-dependent lookup.

static JsonResult<void> read_json(JsonReader& r, CutState& c) {
  return r.record("CutState", {
                                  required_field("frame", c.frame),
                                  required_field("confidence", c.confidence),
                                  required_field("flagged", c.flagged),
                                  required_field("edited", c.edited),
                              });
}

// start_flagged is the one optional field, so a document without it can still be read;
// serialize_saved_cuts does write it.
static JsonResult<void> read_json(JsonReader& r, SideState& s) {
  return r.record("SideState", {
                                   required_field("name", s.name),
                                   required_field("file_index", s.file_index),
                                   required_field("start", s.start),
                                   required_field("end", s.end),
                                   required_field("cuts", s.cuts),
                                   required_field("track_count", s.track_count),
                                   required_field("mapping_flagged", s.mapping_flagged),
                                   optional_field("start_flagged", s.start_flagged),
                               });
}

// Two fields need readers of their own: the path is converted from text, and the time is wider
// than 64 bits. The lambdas hold rec by reference, which is fine because the record is read before
// this function returns.
static JsonResult<void> read_json(JsonReader& r, Recording& rec) {
  const JsonField path{"path", true, [&rec](JsonReader& fr) -> JsonResult<void> {
                         auto text = fr.string();
                         if (!text) return std::unexpected(text.error());
                         rec.path = text_path(*text);
                         return {};
                       }};
  const JsonField modified{"modified_ns", true, [&rec](JsonReader& fr) -> JsonResult<void> {
                             // Taken as digits and not as a number, so that parse_u128 can do the
                             // range check for 128 bits.
                             auto digits = fr.unsigned_digits();
                             if (!digits) return std::unexpected(digits.error());
                             auto v = parse_u128(*digits);
                             if (!v) {
                               return std::unexpected(fr.error(
                                   JsonError::Kind::InvalidValue,
                                   fmt::format("found integer `{}`, expected u128", token_excerpt(*digits))));
                             }
                             rec.modified_ns = *v;
                             return {};
                           }};
  return r.record("Recording", {
                                   path,
                                   required_field("size", rec.size),
                                   modified,
                                   required_field("hash", rec.hash),
                               });
}

namespace {
// What the JSON holds before its version has been accepted. parse_saved_cuts moves the contents
// into a SavedCuts only after that check.
struct Document {
  std::uint64_t version = 0;
  std::uint64_t release_id = 0;
  std::vector<Recording> recordings;
  std::vector<SideState> sides;
};
}  // namespace

static JsonResult<void> read_json(JsonReader& r, Document& d) {
  return r.record("SavedCuts", {
                                   required_field("version", d.version),
                                   required_field("release_id", d.release_id),
                                   required_field("recordings", d.recordings),
                                   required_field("sides", d.sides),
                               });
}

// The full sentence for an error. For Io it adds the action and path around reason(); reason() in
// turn calls back here only for the other kinds, so the two never loop.
std::string SavedCutsError::message() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("could not {} {}: {}", action, marked_path(path), reason());
    case Kind::Parse:
      return detail;
    case Kind::Version:
      return fmt::format("unknown version {}", version);
    case Kind::NotText:
      return fmt::format("the path {} is not valid Unicode, so it cannot be saved", marked_path(path));
  }
  return {};
}

// The short form for callers that name the file themselves: for a failed read just "no such file
// or directory", without the action and path. A system code wins over the detail text.
std::string SavedCutsError::reason() const {
  if (kind != Kind::Io) return message();
  if (code) return lower_first(code.message());
  return detail;
}

// Adds to the whole file name and keeps its extension: "a.flac" becomes "a.flac.varnalo.json", so
// "a.flac" and "a.wav" in one folder get different sidecars.
fs::path with_name_suffix(const fs::path& path, std::string_view suffix) {
  const fs::path name = path.filename();
  // A path ending in a slash, "." or ".." has no name to extend, so the suffix itself becomes the
  // name of a file in that folder.
  if (name.empty() || name == "." || name == "..") return path / text_path(suffix);
  fs::path out = path;
  out.replace_filename(text_path(path_text(name) + std::string(suffix)));
  return out;
}

fs::path saved_cuts_path(const fs::path& first_recording) { return with_name_suffix(first_recording, kSuffix); }

void take_over_legacy_saved_cuts(const fs::path& first_recording) {
  const fs::path path = saved_cuts_path(first_recording);
  const fs::path legacy = with_name_suffix(first_recording, kLegacySuffix);
  std::error_code ec;
  // With the error code passed in, a missing or unreadable path gives false instead of throwing,
  // and there is nothing to take over.
  if (!fs::is_regular_file(legacy, ec)) return;
  // Never over a file of the new name, not even one another run writes meanwhile: the move
  // itself refuses a name that is taken (EEXIST), and then the old file stays. Best effort:
  // any other failure leaves it where it is too.
  (void)move_noreplace(legacy, path);
}

// Describes a recording by absolute path, size, modification time and a hash of its two ends. A
// change in the middle does not alter the hash, so check_recordings compares size and time as
// well.
std::expected<Recording, SavedCutsError> fingerprint_recording(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return std::unexpected(io_error(path, "resolve", ec));
  // Works on the text of the path only: "." and ".." are folded away, and symbolic links are not
  // resolved.
  abs = abs.lexically_normal();

  // Non-blocking, so that a FIFO in a recording's place is refused instead of waited on.
  auto opened = open_regular_file(abs, FollowLinks::Yes);
  if (!opened) return std::unexpected(io_error(abs, "open", opened.error()));
  const OwnedFd file = std::move(*opened);

  // The size and time of the file opened, which the hash reads: the path may name another
  // file by now.
  auto entry = entry_of_fd(file.get());
  if (!entry) return std::unexpected(io_error(abs, "read the size of", entry.error()));
  Recording rec;
  rec.path = abs;
  rec.size = entry->size;
  rec.modified_ns = modified_ns_of(*entry);

  std::uint64_t hash = kFnvOffset;
  // For 5 MiB the hash covers the first MiB and the one starting at 4 MiB. Below 2 MiB the two
  // stretches overlap, and a file of 1,000 bytes is hashed twice over in full. The min also keeps
  // size - n from wrapping; an empty file reads nothing and keeps the starting hash.
  const std::uint64_t n = std::min(rec.size, kHashSpan);
  if (auto ok = hash_bytes(file.get(), abs, 0, n, hash); !ok) return std::unexpected(ok.error());
  if (auto ok = hash_bytes(file.get(), abs, rec.size - n, n, hash); !ok) return std::unexpected(ok.error());
  // Padded to 16 digits, since the hashes are compared as text.
  rec.hash = fmt::format("{:016x}", hash);
  return rec;
}

// Keeps the recordings in the order given, because check_recordings compares them by position. The
// first one that cannot be read ends the work, and no partial record is returned.
std::expected<SavedCuts, SavedCutsError> new_saved_cuts(std::uint64_t release_id,
                                                         std::span<const fs::path> recordings,
                                                         std::vector<SideState> sides) {
  SavedCuts saved;
  saved.version = 1;
  saved.release_id = release_id;
  for (const fs::path& p : recordings) {
    auto rec = fingerprint_recording(p);
    if (!rec) return std::unexpected(rec.error());
    saved.recordings.push_back(std::move(*rec));
  }
  saved.sides = std::move(sides);
  return saved;
}

std::expected<SavedCuts, SavedCutsError> parse_saved_cuts(std::string_view text) {
  auto doc = parse_json<Document>(text);
  if (!doc) {
    SavedCutsError e;
    e.kind = SavedCutsError::Kind::Parse;
    e.detail = doc.error().message();
    return std::unexpected(std::move(e));
  }
  // Compared only after the whole document has been read, so this error is given for a document
  // that has the expected fields but another version number.
  if (doc->version != 1) {
    SavedCutsError e;
    e.kind = SavedCutsError::Kind::Version;
    e.version = doc->version;
    return std::unexpected(std::move(e));
  }
  SavedCuts saved;
  saved.version = 1;
  saved.release_id = doc->release_id;
  saved.recordings = std::move(doc->recordings);
  saved.sides = std::move(doc->sides);
  return saved;
}

// Three results to tell apart: an error when the file cannot be read or parsed, an empty optional
// when there is no file, and otherwise the cuts. A file over the size limit is not accepted.
std::expected<std::optional<SavedCuts>, SavedCutsError> read_saved_cuts(const fs::path& path) {
  const auto text = read_whole_file(path, kSavedCutsMaxBytes);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::optional<SavedCuts>{};
    return std::unexpected(io_error(path, "read", text.error()));
  }
  auto saved = parse_saved_cuts(*text);
  if (!saved) return std::unexpected(saved.error());
  return std::optional<SavedCuts>{std::move(*saved)};
}

// Returns nothing when the recordings match, otherwise the reason they don't; a present value
// therefore means the cuts must not be used.
std::optional<std::string> check_recordings(const SavedCuts& saved,
                                            std::span<const fs::path> recordings) {
  constexpr std::string_view kOther = "they were made for other recordings";
  // Also guards the loop, which indexes the saved list by the position in the given one.
  if (saved.recordings.size() != recordings.size()) return std::string(kOther);
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    const std::string name = display_file_name(recordings[i]);
    auto now = fingerprint_recording(recordings[i]);
    if (!now) return fmt::format("{}: {}", name, now.error().reason());
    const Recording& was = saved.recordings[i];
    // Only the file names are compared, so a folder that was moved or renamed still matches. This
    // comes before the content test, so that a different file is reported as another recording and
    // not as a changed one.
    if (now->path.filename() != was.path.filename()) return std::string(kOther);
    if (now->size != was.size || now->modified_ns != was.modified_ns || now->hash != was.hash) {
      return fmt::format("{} has changed since they were saved", name);
    }
  }
  return std::nullopt;
}

// Finds the release for these recordings from their sidecar. Every failure ends in nothing,
// without a reason, so the caller can't tell a missing sidecar from a damaged or outdated one.
std::optional<std::uint64_t> saved_release_for(std::span<const fs::path> recordings) {
  if (recordings.empty()) return std::nullopt;
  // Must come before the read, which looks under the current name only.
  take_over_legacy_saved_cuts(recordings.front());
  auto saved = read_saved_cuts(saved_cuts_path(recordings.front()));
  // The first test is for a failed read, the second for a file that does not exist.
  if (!saved || !*saved) return std::nullopt;
  if (check_recordings(**saved, recordings)) return std::nullopt;
  return (*saved)->release_id;
}

// Writes the fields in a fixed order under the names the read_json functions ask for; a field
// renamed here has to be renamed there too.
std::expected<std::string, SavedCutsError> serialize_saved_cuts(const SavedCuts& saved) {
  PrettyJsonWriter w;
  w.begin_object();
  field(w, "version", std::uint64_t{saved.version});
  field(w, "release_id", saved.release_id);
  w.key("recordings");
  w.begin_array();
  for (const Recording& rec : saved.recordings) {
    const std::string path = path_text(rec.path);
    // JSON text has to be valid Unicode, but a file name on Linux can be any bytes. Such a path is
    // refused with an error instead of being saved in a form that would not lead back to the file.
    if (!is_valid_utf8(path)) {
      SavedCutsError e;
      e.kind = SavedCutsError::Kind::NotText;
      e.path = rec.path;
      return std::unexpected(std::move(e));
    }
    w.begin_object();
    w.key("path");
    w.string(path);
    field(w, "size", rec.size);
    w.key("modified_ns");
    // Written as bare digits, since the number writer used by field() takes 64 bits. The reader
    // expects an unquoted number here as well.
    w.literal(u128_digits(rec.modified_ns));
    w.key("hash");
    w.string(rec.hash);
    w.end_object();
  }
  w.end_array();
  w.key("sides");
  w.begin_array();
  for (const SideState& side : saved.sides) {
    w.begin_object();
    w.key("name");
    w.string(side.name);
    field(w, "file_index", side.file_index);
    field(w, "start", side.start);
    field(w, "end", side.end);
    w.key("cuts");
    w.begin_array();
    for (const CutState& cut : side.cuts) {
      w.begin_object();
      field(w, "frame", cut.frame);
      w.key("confidence");
      w.literal(float_text(cut.confidence));
      field(w, "flagged", cut.flagged);
      field(w, "edited", cut.edited);
      w.end_object();
    }
    w.end_array();
    field(w, "track_count", side.track_count);
    field(w, "mapping_flagged", side.mapping_flagged);
    field(w, "start_flagged", side.start_flagged);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.text();
}

std::expected<void, SavedCutsError> write_saved_cuts(const fs::path& path,
                                                     const SavedCuts& saved) {
  // The text is complete before the disk is touched, so a path that cannot be written as text
  // leaves an existing sidecar alone.
  auto text = serialize_saved_cuts(saved);
  if (!text) return std::unexpected(text.error());
  ReplaceOptions options;
  // A random name keeps two runs that save at the same time from writing into one temporary file.
  options.temp = TempName::random(".varnalo-", ".part");
  auto done = replace_file(path, *text, options);
  // Named by the final path whichever step failed: the temporary file is gone by now.
  if (!done) return std::unexpected(io_error(path, "write", done.error()));
  return {};
}

// Gives the new path, or an empty optional when there was nothing to move, which is not an error.
// The suffix goes after the whole name, as in "a.flac.varnalo.json.bak", so saved_cuts_path no
// longer leads to it.
std::expected<std::optional<fs::path>, SavedCutsError> move_to_bak(const fs::path& path) {
  // The move acts on the name, so a link is set aside as it is.
  const auto found = look_up(path, Follow::No);
  // Reports the path that the lookup itself names, which need not be the one passed in.
  if (!found) return std::unexpected(io_error(found.error().path, "look at", found.error().reason));
  if (!*found) return std::optional<fs::path>{};
  const fs::path bak = with_name_suffix(path, ".bak");
  if (auto moved = rename_in_folder(path, bak); !moved) return std::unexpected(io_error(path, "set aside", moved.error()));
  return std::optional<fs::path>{bak};
}

std::vector<SideState> clone_sides(const std::vector<SideState>& sides) { return sides; }

}  // namespace varnalo::core

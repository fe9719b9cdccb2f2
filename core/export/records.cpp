// The export's records and its error type.
#include "core/export/records.h"

#include <utility>

#include <fmt/format.h>

#include "core/base/open_files.h"
#include "core/base/path_text.h"
#include "core/base/text.h"
#include "core/base/threads.h"

namespace varnalo::core::export_ {

// Builds the errors an export returns and turns them into text, and merges the lists of paths a
// run leaves behind. A factory fills in the fields its kind's text reads, through small helpers
// where several share a shape. message() picks the sentence by kind; for Io it adds the cause from
// io_cause(), which picks by io_case in turn, and chain() gives those two parts separately.
// LeftBehind::add appends list by list, keeping order and duplicates, so a list added to the
// struct needs its own line there.
void LeftBehind::add(const LeftBehind& more) {
  using Paths = std::vector<std::filesystem::path>;
  const auto append = [](Paths& to, const Paths& from) { to.insert(to.end(), from.begin(), from.end()); };
  append(put_back, more.put_back);
  append(removed, more.removed);
  append(second_names, more.second_names);
  append(kept_aside, more.kept_aside);
  append(copies_removed, more.copies_removed);
  append(untouched, more.untouched);
  append(waiting, more.waiting);
  append(not_yet_back, more.not_yet_back);
  append(unfinished, more.unfinished);
  append(not_removed, more.not_removed);
  append(not_ours, more.not_ours);
}

// Keeps the audio error whole, so message() and chain() give its own words with nothing put before
// them.
ExportError ExportError::from_audio(audio::AudioError error) {
  ExportError e;
  e.kind = Kind::Audio;
  e.audio = std::move(error);
  return e;
}

ExportError ExportError::exists(std::vector<std::filesystem::path> paths) {
  ExportError e;
  e.kind = Kind::Exists;
  e.paths = std::move(paths);
  return e;
}

namespace {
ExportError with_path(ExportError::Kind kind, std::filesystem::path path) {
  ExportError e;
  e.kind = kind;
  e.path = std::move(path);
  return e;
}
}  // namespace

ExportError ExportError::duplicate_path(std::filesystem::path path) {
  return with_path(Kind::DuplicatePath, std::move(path));
}

// path holds the recording and name the place it was found at; message() shows name only when
// at_name is Copy.
ExportError ExportError::replaces_recording(std::filesystem::path recording,
                                            std::filesystem::path name, AtName at_name) {
  ExportError e = with_path(Kind::ReplacesRecording, std::move(recording));
  e.name = std::move(name);
  e.at_name = at_name;
  return e;
}

ExportError ExportError::folder_busy(std::filesystem::path folder) {
  return with_path(Kind::FolderBusy, std::move(folder));
}

ExportError ExportError::io(std::filesystem::path path, std::error_code source) {
  return io(std::move(path), source.message());
}

// Leaves io_case at its default and puts the cause, already worded, into source, which io_cause()
// returns for Plain.
ExportError ExportError::io(std::filesystem::path path, std::string source) {
  ExportError e;
  e.kind = Kind::Io;
  e.path = std::move(path);
  e.source = std::move(source);
  return e;
}

namespace {
// Unlike io(), keeps the parts of the cause and leaves source empty, for io_cause() to word when
// asked. The reason stays a code because one case compares it.
ExportError with_case(ExportError::IoCase io_case, std::filesystem::path path,
                      std::filesystem::path name = {}, std::error_code reason = {}) {
  ExportError e;
  e.kind = ExportError::Kind::Io;
  e.io_case = io_case;
  e.path = std::move(path);
  e.name = std::move(name);
  e.reason = reason;
  return e;
}
}  // namespace

ExportError ExportError::not_created(std::filesystem::path path,
                                     const std::filesystem::path& temp, std::error_code source) {
  // Only a name already taken means another file is in the way; a full disk or a refused
  // permission goes out as plain text. The comparison is with a portable condition, not one
  // system's number.
  if (source != std::errc::file_exists) return io(std::move(path), source);
  return with_case(IoCase::InTheWay, std::move(path), temp);
}

ExportError ExportError::leftover_not_removed(std::filesystem::path path,
                                              const std::filesystem::path& temp,
                                              std::error_code source) {
  return with_case(IoCase::LeftoverNotRemoved, std::move(path), temp, source);
}

ExportError ExportError::not_looked_up(std::filesystem::path path,
                                       const std::filesystem::path& name, std::error_code source) {
  // When the name looked at is the target itself, the longer form would name it twice: "could not
  // write X: could not look at X".
  if (name == path) return io(std::move(path), source);
  return with_case(IoCase::NotLookedUp, std::move(path), name, source);
}

ExportError ExportError::not_looked_up(std::filesystem::path path, const LookupError& failure) {
  // A failure on the target's own folder is reported against the folder: for /out/a.flac and a
  // failure at /out, the message names /out.
  if (failure.path == path.parent_path()) return io(failure.path, failure.reason);
  return not_looked_up(std::move(path), failure.path, failure.reason);
}

// Words the refusal by which limit stands in the way, starting with the one no setting raises, so
// that advice to raise it is given only where it can help.
ExportError ExportError::open_files(size_t needed, size_t limit,
                                    std::optional<size_t> hard_limit) {
  ExportError e;
  e.kind = Kind::OpenFiles;
  if (core::open_file_limit_fixed()) {
    e.msg = fmt::format("this export needs up to {} files open at once, and this program may have {} "
                        "open on this system, a limit no setting raises",
                        needed, limit);
    return e;
  }
  // Needing 5000 with a hard limit of 4096 ends here; needing 2000 under it, with a limit of 1024,
  // goes on to the ulimit advice. So does needing exactly the hard limit, which ulimit can still
  // reach, and so does an unknown hard limit.
  if (hard_limit && needed > *hard_limit) {
    // `ulimit -n` goes no higher than the hard limit for anyone but the administrator.
    e.msg = fmt::format("this export needs up to {} files open at once, above the hard limit "
                        "of {} on this process; that limit must be raised, by the administrator "
                        "or in the limits of the login session (/etc/security/limits.conf), "
                        "before it can run",
                        needed, *hard_limit);
    return e;
  }
  e.msg = fmt::format("this export needs up to {} files open at once, and this process may open "
                      "{}; raise the limit (ulimit -n {} in the shell, or the hard limit in "
                      "/etc/security/limits.conf) and run again",
                      needed, limit, needed);
  return e;
}

ExportError ExportError::replaced_meanwhile(std::filesystem::path path) {
  return with_case(IoCase::ReplacedMeanwhile, std::move(path));
}

// other is the temporary file when the new file was being linked into place, and the old copy's
// other name when old_copy is true.
ExportError ExportError::link_unseen(std::filesystem::path path, std::filesystem::path other, bool old_copy) {
  ExportError e = with_case(old_copy ? IoCase::AsideLinkUnseen : IoCase::LinkUnseen, std::move(path));
  e.name = std::move(other);
  return e;
}

ExportError ExportError::aside_names_taken(std::filesystem::path path,
                                           const std::vector<std::filesystem::path>& asides) {
  ExportError e = with_case(IoCase::AsideNamesTaken, std::move(path));
  e.paths = asides;
  return e;
}

namespace {
ExportError with_msg(ExportError::Kind kind, std::filesystem::path path, std::string msg) {
  ExportError e;
  e.kind = kind;
  e.path = std::move(path);
  e.msg = std::move(msg);
  return e;
}
}  // namespace

// message() returns msg alone for this kind, so msg must make sense without the path, which is
// only carried along.
ExportError ExportError::hidden_name(std::filesystem::path path, std::string msg) {
  return with_msg(Kind::HiddenName, std::move(path), std::move(msg));
}
ExportError ExportError::encode(std::filesystem::path path, std::string msg) {
  return with_msg(Kind::Encode, std::move(path), std::move(msg));
}
ExportError ExportError::tag(std::filesystem::path path, std::string msg) {
  return with_msg(Kind::Tag, std::move(path), std::move(msg));
}
ExportError ExportError::verify(std::filesystem::path path, std::string msg) {
  return with_msg(Kind::Verify, std::move(path), std::move(msg));
}
// Sets nothing: a default-constructed ExportError is the cancelled one, so changing the struct's
// default kind would change this too.
ExportError ExportError::cancelled() { return ExportError{}; }
ExportError ExportError::thread(std::error_code source) {
  ExportError e;
  e.kind = Kind::Thread;
  e.msg = thread_start_message(source);
  return e;
}

namespace {
// Shared so that message(), which adds the list of files, and chain(), which leaves it out, begin
// alike.
constexpr std::string_view kExists = "these files already exist (use --overwrite to replace them)";
}  // namespace

// The switch has no default, so a compiler that warns of unhandled enumerators points out a Kind
// added without a text; at run time such a kind would give an empty string.
std::string ExportError::message() const {
  switch (kind) {
    case Kind::Exists: {
      std::string text = std::string(kExists) + ":";
      for (const std::filesystem::path& p : paths) text += "\n  " + marked_path(p);
      return text;
    }
    case Kind::DuplicatePath:
      return fmt::format("two tracks would be written to {}; add {{track}} or {{title}} to the "
                         "output template",
                         marked_path(path));
    case Kind::ReplacesRecording: {
      // The name that holds it is named where it is another file, a copy of its bytes that
      // the user would find nowhere else; the recording itself under another spelling is not.
      const std::string at =
          at_name == AtName::Copy && !name.empty() ? ", found at " + marked_path(name) : std::string();
      return fmt::format("an output file would replace the recording {}{}; choose another output "
                         "folder or template",
                         marked_path(path), at);
    }
    case Kind::FolderBusy:
      return fmt::format("another export is writing into {}; try again when it has finished",
                         marked_path(path));
    case Kind::Audio: return audio ? audio->message() : std::string();
    case Kind::Io: return fmt::format("could not write {}: {}", marked_path(path), io_cause());
    case Kind::Encode: return fmt::format("could not encode {}: {}", marked_path(path), msg);
    case Kind::Tag: return fmt::format("could not tag {}: {}", marked_path(path), msg);
    case Kind::Verify:
      return fmt::format("verification failed for {}: {}", marked_path(path), msg);
    case Kind::Cancelled: return "cancelled; nothing written";
    case Kind::Thread:
    case Kind::OpenFiles:
    case Kind::HiddenName: return msg;
  }
  return {};
}

ErrorChain ExportError::chain() const {
  if (kind == Kind::Io) {
    // The same lead-in as in message(), but with the cause as a separate link instead of after a
    // colon; the two wordings must change together.
    ErrorChain c(fmt::format("could not write {}", marked_path(path)));
    c.cause(io_cause());
    return c;
  }
  if (kind == Kind::Audio && audio) return audio->chain();
  if (kind == Kind::Exists) return ErrorChain(std::string(kExists));
  return ErrorChain(message());
}

// Gives the part after the colon of an Io message. What name holds depends on the case: the
// temporary file in the way, the path that could not be looked at, or the other name of a link.
std::string ExportError::io_cause() const {
  switch (io_case) {
    case IoCase::Plain: return source;
    case IoCase::InTheWay:
      // Another run's file or an interrupted run's leftover: only the user can tell which.
      return fmt::format("{} is in the way: another export may be writing into this folder; if "
                         "none is, remove that file or choose another folder",
                         marked_path(name));
    // A folder in the way gets its own words; any other reason is quoted, as in "it could not be
    // removed (Permission denied)".
    case IoCase::LeftoverNotRemoved: {
      // Linux's unlink refuses a folder with EISDIR.
      const std::string what = reason == std::errc::is_a_directory
                                   ? "a folder stands there"
                                   : "it could not be removed (" + reason.message() + ")";
      return fmt::format("{} is in the way: {}; remove or rename it, or choose another folder",
                         marked_path(name), what);
    }
    case IoCase::NotLookedUp:
      return fmt::format("could not look at {}: {}", marked_path(name), reason.message());
    case IoCase::ReplacedMeanwhile: return "another program replaced it during the export";
    // The file system's word that a link was made is not taken for one: only a second name
    // seen to hold the file lets its first go.
    case IoCase::LinkUnseen:
      return fmt::format("its temporary file {} was linked to this name, but the file system then did not "
                         "show one file under both names",
                         marked_path(name));
    case IoCase::AsideLinkUnseen:
      return fmt::format("its old copy was linked to {}, but the file system then did not show one file "
                         "under both names",
                         marked_path(name));
    case IoCase::AsideNamesTaken: {
      std::vector<std::string> names;
      for (const std::filesystem::path& aside : paths) {
        // Lists file names without their folders, each passed through mark_control_characters,
        // since a name on disk may hold such characters.
        names.push_back(mark_control_characters(display_file_name(aside)));
      }
      return fmt::format("its old copy can't be kept until the new one is in place: the hidden "
                         "names for it are all taken ({}), by copies interrupted exports kept; "
                         "move away those you want, remove the rest and run again",
                         join(names, ", "));
    }
  }
  return source;
}

// Uses the text overload of io(), so the kind is Io, not Encode: the user reads "could not write",
// the path, then "FLAC encoder:" and the encoder's words.
ExportError flac_encoder_error(std::filesystem::path path, std::string_view encoder_message) {
  return ExportError::io(std::move(path), fmt::format("FLAC encoder: {}", encoder_message));
}

}  // namespace varnalo::core::export_

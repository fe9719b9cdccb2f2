// The export error's texts and causes.
#include "core/export/records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/path_text.h"

namespace varnalo::core::export_ {
namespace {

// Each row checks two renderings of one error: the full message, and the chain of causes joined
// into a line.
TEST(ExportError, Texts) {
  using P = std::filesystem::path;
  struct Case {
    const char* name;
    ExportError error;
    // This is the complete message, listed paths included.
    std::string want;
    // The error line's text where it is not the whole message: the paths listed before it.
    std::string line = {};
  };
  // A path is data and not a pattern, so "{x}" survives beside the literal {track} and {title}. A
  // recording met under another spelling is named once, as the recording's path; with AtName::Copy
  // the output's name is added after "found at". A newline in a name is shown as <U+000A>, and a
  // lone surrogate's three bytes become three replacement characters. System error texts differ
  // between platforms, so the expected ones are built from the same error code.
  const std::vector<Case> cases = {
      {"exists with two paths", ExportError::exists({P("/o/a.flac"), P("/o/b.flac")}),
       "these files already exist (use --overwrite to replace them):\n  /o/a.flac\n  /o/b.flac",
       "these files already exist (use --overwrite to replace them)"},
      {"duplicate keeps the braces", ExportError::duplicate_path(P("/o/{x}.flac")),
       "two tracks would be written to /o/{x}.flac; add {track} or {title} to the output template"},
      {"a recording at an output's own name", ExportError::replaces_recording(P("/o/a.wav"), P("/o/a.wav")),
       "an output file would replace the recording /o/a.wav; choose another output folder or template"},
      {"the recording under another spelling", ExportError::replaces_recording(P("/r/a.wav"), P("/r/./a.wav")),
       "an output file would replace the recording /r/a.wav; choose another output folder or template"},
      {"a copy at an output's name",
       ExportError::replaces_recording(P("/r/a.wav"), P("/o/02 b.flac"), ExportError::AtName::Copy),
       "an output file would replace the recording /r/a.wav, found at /o/02 b.flac; choose another "
       "output folder or template"},
      {"a copy at a hidden name",
       ExportError::replaces_recording(P("/r/a.wav"), P("/o/.02 b\n.flac.old.part"), ExportError::AtName::Copy),
       "an output file would replace the recording /r/a.wav, found at /o/.02 b<U+000A>.flac.old.part; "
       "choose another output folder or template"},
      {"io", ExportError::io(P("/o/a.flac"), std::make_error_code(std::errc::no_space_on_device)),
       "could not write /o/a.flac: " + std::make_error_code(std::errc::no_space_on_device).message()},
      {"encode", ExportError::encode(P("/o/a.wav"), "too big"), "could not encode /o/a.wav: too big"},
      {"tag", ExportError::tag(P("/o"), "cover art: x"), "could not tag /o: cover art: x"},
      {"verify", ExportError::verify(P("/o/a.flac"), "sample 3 differs"),
       "verification failed for /o/a.flac: sample 3 differs"},
      {"cancelled", ExportError::cancelled(), "cancelled; nothing written"},
      {"encoder failure is an io error", flac_encoder_error(P("/o/a.flac"), "bad state"),
       "could not write /o/a.flac: FLAC encoder: bad state"},
      // A lone surrogate, which a name on Windows may hold and UTF-8 may not; names of bytes
      // that are not UTF-8 are in records_posix_test.cpp.
      {"path that is not text", ExportError::tag(text_path("/o/a\xed\xa0\x80.flac"), "m"),
       "could not tag /o/a\uFFFD\uFFFD\uFFFD.flac: m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.want);
    // An empty line field means that both renderings agree. Only the error for existing files
    // differs: its joined chain drops the listed paths and the colon before them.
    EXPECT_EQ(c.error.chain().joined(), c.line.empty() ? c.want : c.line);
  }
}

TEST(ExportError, AudioKeepsTheReadersTextAndCause) {
  const auto io = ExportError::from_audio(audio::AudioError::io(
      "/rec/side a.wav", std::make_error_code(std::errc::permission_denied)));
  // The wording for a denied permission depends on the platform, so it is taken from the same code
  // that the error was built with.
  const std::string os = std::make_error_code(std::errc::permission_denied).message();
  EXPECT_EQ(io.message(), "could not read /rec/side a.wav: " + os);
  // The chain runs from the outer failure to its cause and holds the two as separate entries,
  // without the ": " that the message puts between them.
  EXPECT_EQ(io.chain().messages(), (std::vector<std::string>{"could not read /rec/side a.wav", os}));
  const auto corrupt = ExportError::from_audio(
      audio::AudioError::corrupt("/rec/a.wav", "the file ends before the track does"));
  // A damaged file's text starts with the path and not with "could not read", and the reader's own
  // explanation stays at the end.
  EXPECT_EQ(corrupt.chain().joined(), "/rec/a.wav: damaged audio file: the file ends before the track does");
}

TEST(ExportError, IoCauseIsTheIoError) {
  // The cause may be given as plain text as well as an error code; either way it becomes the
  // second entry of the chain.
  const ExportError e = ExportError::io("/o/a.flac", std::string("disk full"));
  EXPECT_EQ(e.kind, ExportError::Kind::Io);
  EXPECT_EQ(e.chain().messages(), (std::vector<std::string>{"could not write /o/a.flac", "disk full"}));
  // The source holds the cause with its "FLAC encoder: " prefix but without the path; the message
  // adds "could not write" and the path in front.
  EXPECT_EQ(flac_encoder_error("/o/a.flac", "x").source, "FLAC encoder: x");
  // A verification failure keeps its reason inside its one message, so the chain has a single
  // entry where a write error has two.
  EXPECT_EQ(ExportError::verify("/o/a", "m").chain().messages().size(), 1u);
}

// These errors all have the kind Io and carry the track's path, so what went wrong can be told
// from io_case, the named entry and the cause.
TEST(ExportError, TheCommitsOwnOutcomesKeepTheirFieldsAndTheirText) {
  const std::filesystem::path track = "/o/A/01 a.flac", temp = "/o/A/.01 a.flac.part.flac";
  // A plain I/O error serves as the code with no special meaning, against file_exists and
  // is_a_directory, which select a case or a wording of their own.
  const auto eio = std::make_error_code(std::errc::io_error);
  const auto eisdir = std::make_error_code(std::errc::is_a_directory);
  using IoCase = ExportError::IoCase;
  struct Case {
    const char* name;
    ExportError error;
    IoCase io_case;
    // The hidden entry that the error is about, or empty where the track itself is concerned or
    // where several names are listed in the cause instead.
    std::filesystem::path named;
    std::string cause;  // after "could not write /o/A/01 a.flac: "
  };
  // The error code decides some outcomes: not_created gives InTheWay for file_exists but Plain,
  // with no name, for other codes such as eio. A folder and an undeletable leftover share one case
  // and differ in the advice. A failed lookup of the track's own name is Plain, since naming it
  // again would repeat the path. Set-aside names are listed without their folder.
  const Case cases[] = {
      {"an entry at the temporary name", ExportError::not_created(track, temp, std::make_error_code(std::errc::file_exists)),
       IoCase::InTheWay, temp,
       "/o/A/.01 a.flac.part.flac is in the way: another export may be writing into this folder; "
       "if none is, remove that file or choose another folder"},
      {"a temporary not created otherwise", ExportError::not_created(track, temp, eio), IoCase::Plain, "",
       eio.message()},
      {"a folder at the temporary name", ExportError::leftover_not_removed(track, temp, eisdir),
       IoCase::LeftoverNotRemoved, temp,
       "/o/A/.01 a.flac.part.flac is in the way: a folder stands there; remove or rename it, or "
       "choose another folder"},
      {"a leftover that can't be removed", ExportError::leftover_not_removed(track, temp, eio),
       IoCase::LeftoverNotRemoved, temp,
       "/o/A/.01 a.flac.part.flac is in the way: it could not be removed (" + eio.message() +
           "); remove or rename it, or choose another folder"},
      {"a hidden name not looked at", ExportError::not_looked_up(track, temp, eio), IoCase::NotLookedUp,
       temp, "could not look at /o/A/.01 a.flac.part.flac: " + eio.message()},
      {"the track's own name not looked at", ExportError::not_looked_up(track, track, eio), IoCase::Plain,
       "", eio.message()},
      {"replaced meanwhile", ExportError::replaced_meanwhile(track), IoCase::ReplacedMeanwhile, "",
       "another program replaced it during the export"},
      {"every set-aside name taken",
       ExportError::aside_names_taken(track, {"/o/A/.01 a.flac.old.part", "/o/A/.01 a.flac.old.1.part"}),
       IoCase::AsideNamesTaken, "",
       "its old copy can't be kept until the new one is in place: the hidden names for it are all "
       "taken (.01 a.flac.old.part, .01 a.flac.old.1.part), by copies interrupted exports kept; "
       "move away those you want, remove the rest and run again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind, ExportError::Kind::Io);
    EXPECT_EQ(c.error.io_case, c.io_case);
    EXPECT_EQ(c.error.path, track);
    EXPECT_EQ(c.error.name, c.named);
    // The message opens with the track's final path in each case, even when the trouble lies with
    // the temporary name.
    EXPECT_EQ(c.error.message(), "could not write /o/A/01 a.flac: " + c.cause);
    // The chain has exactly two entries. A system text quoted inside the cause, as in "it could
    // not be removed (...)", stays part of the second and does not become a third.
    EXPECT_EQ(c.error.chain().messages(), (std::vector<std::string>{"could not write /o/A/01 a.flac", c.cause}));
  }
}

}  // namespace
}  // namespace varnalo::core::export_

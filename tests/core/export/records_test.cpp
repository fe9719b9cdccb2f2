// The export error's texts and causes.
#include "core/export/records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnalo::core::export_ {
namespace {

TEST(ExportError, Texts) {
  using P = std::filesystem::path;
  struct Case {
    const char* name;
    ExportError error;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"exists with two paths", ExportError::exists({P("/o/a.flac"), P("/o/b.flac")}),
       "these files already exist (use --overwrite to replace them):\n  /o/a.flac\n  /o/b.flac"},
      {"duplicate keeps the braces", ExportError::duplicate_path(P("/o/{x}.flac")),
       "two tracks would be written to /o/{x}.flac; add {track} or {title} to the output template"},
      {"io", ExportError::io(P("/o/a.flac"), std::make_error_code(std::errc::no_space_on_device)),
       "could not write /o/a.flac: " + std::make_error_code(std::errc::no_space_on_device).message()},
      {"encode", ExportError::encode(P("/o/a.wav"), "too big"), "could not encode /o/a.wav: too big"},
      {"tag", ExportError::tag(P("/o"), "cover art: x"), "could not tag /o: cover art: x"},
      {"verify", ExportError::verify(P("/o/a.flac"), "sample 3 differs"),
       "verification failed for /o/a.flac: sample 3 differs"},
      {"cancelled", ExportError::cancelled(), "cancelled; nothing written"},
      {"encoder failure is an io error", flac_encoder_error(P("/o/a.flac"), "bad state"),
       "could not write /o/a.flac: FLAC encoder: bad state"},
      {"path that is not text", ExportError::tag(P("/o/a\xFF.flac"), "m"),
       "could not tag /o/a\xEF\xBF\xBD.flac: m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.want);
    EXPECT_EQ(c.error.chain().joined(), c.want);
  }
}

TEST(ExportError, AudioKeepsTheReadersTextAndCause) {
  const auto io = ExportError::from_audio(audio::AudioError::io(
      "/rec/side a.wav", std::make_error_code(std::errc::permission_denied)));
  const std::string os = std::make_error_code(std::errc::permission_denied).message();
  EXPECT_EQ(io.message(), "could not read /rec/side a.wav: " + os);
  EXPECT_EQ(io.chain().messages(), (std::vector<std::string>{"could not read /rec/side a.wav", os}));
  const auto corrupt = ExportError::from_audio(
      audio::AudioError::corrupt("/rec/a.wav", "the file ends before the track does"));
  EXPECT_EQ(corrupt.chain().joined(), "/rec/a.wav: damaged audio file: the file ends before the track does");
}

TEST(ExportError, IoCauseIsTheIoError) {
  const ExportError e = ExportError::io("/o/a.flac", std::string("disk full"));
  EXPECT_EQ(e.kind, ExportError::Kind::Io);
  EXPECT_EQ(e.chain().messages(), (std::vector<std::string>{"could not write /o/a.flac", "disk full"}));
  EXPECT_EQ(flac_encoder_error("/o/a.flac", "x").source, "FLAC encoder: x");
  EXPECT_EQ(ExportError::verify("/o/a", "m").chain().messages().size(), 1u);
}

}  // namespace
}  // namespace varnalo::core::export_

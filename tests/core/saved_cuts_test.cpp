// The saved-cuts file: exact bytes, strict reading, fingerprints, the legacy name, the
// ".bak" set-aside and the all-or-nothing write.
#include "core/saved_cuts.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "tests/core/saved_cuts_fixtures.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_folder.h"

namespace varnalo::core {
namespace {
namespace fs = std::filesystem;

using test::fnv_hex;
using test::kSmallDocument;
using test::patterned;
using test::small_document;
using test::TempDir;

using test::read_file;

// Runs the saved-cuts functions against real files in temporary folders and against documents
// built in memory. A recording is reduced by fingerprint_recording to a path, size, time and hash;
// new_saved_cuts gathers these, write_saved_cuts stores them, and check_recordings and
// saved_release_for compare them with the recordings given later. The document tests hold
// serialize_saved_cuts and parse_saved_cuts to an exact text, and the others follow the file
// through its current, legacy and ".bak" names. Several tests build each step on the files the
// step before left, so their order inside a test matters.
TEST(FingerprintRecording, HashesFirstAndLastMebibyte) {
  const std::size_t mib = 1024 * 1024;
  const std::string big = patterned(3 * mib);
  // At 1.5 MiB the first mebibyte (0 to 1) and the last (0.5 to 1.5) share the half between 0.5
  // and 1. Those shared bytes go into the hash twice.
  const std::string mid = patterned(mib + mib / 2);
  struct Case {
    std::string name;
    std::string bytes;
    std::string want;
  };
  // The first two hashes are written out, so they pin the hash function without help from fnv_hex.
  // The larger cases trust fnv_hex and pin which bytes go in and in what order: first mebibyte,
  // then last. A file shorter than a mebibyte is its own first and last part, so "abc" is hashed
  // as "abcabc".
  const std::vector<Case> cases = {
      {"empty", "", "cbf29ce484222325"},
      {"three bytes hashed twice", "abc", "acc6223fa5a41b95"},
      {"1.5 MiB: two overlapping mebibytes", mid, fnv_hex(mid.substr(0, mib) + mid.substr(mib / 2))},
      {"3 MiB: the ends only", big, fnv_hex(big.substr(0, mib) + big.substr(2 * mib))},
      {"exactly 1 MiB: twice in full", big.substr(0, mib),
       fnv_hex(big.substr(0, mib) + big.substr(0, mib))},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round rewrites the same rec.wav. The 1 MiB case follows the 3 MiB one, so bytes left
    // over from the longer content would show up in both the size and the hash.
    const fs::path p = dir.write("rec.wav", c.bytes);
    const auto rec = fingerprint_recording(p);
    ASSERT_TRUE(rec.has_value()) << rec.error().message();
    EXPECT_EQ(rec->hash, c.want);
    // The size is that of the whole file, not of the bytes hashed: 3 for "abc" although six bytes
    // are hashed, and 3 MiB in the case where just 2 MiB are.
    EXPECT_EQ(rec->size, c.bytes.size());
  }
}

// A time in whole seconds, which every system's file times can be set to here; its
// nanoseconds: saved_cuts_posix_test.cpp and saved_cuts_windows_test.cpp.
TEST(FingerprintRecording, AbsolutePathModificationTimeAndErrors) {
  TempDir dir;
  const fs::path p = dir.write("a/side1.wav", "x");
  using std::chrono::nanoseconds;
  // The epoch of file_clock differs between systems, so the date is given in system time and
  // converted. Midnight UTC on 2020-01-02 is 1577923200 seconds after 1970, which in nanoseconds
  // is the number expected below.
  const auto when = std::chrono::file_clock::from_sys(
      std::chrono::sys_time<nanoseconds>{std::chrono::sys_days{std::chrono::year{2020} / 1 / 2}});
  fs::last_write_time(p, when);
  const fs::path old = fs::current_path();
  // The path given next is relative, so what it means depends on the working folder of the whole
  // process.
  fs::current_path(dir.path());
  const auto rec = fingerprint_recording("a/../a/./side1.wav");
  // Put back before the first ASSERT, because a failed ASSERT returns from the test at once and
  // later tests would then run inside the temporary folder.
  fs::current_path(old);
  ASSERT_TRUE(rec.has_value()) << rec.error().message();
  // The stored path is absolute and has its "." and ".." steps folded away, so
  // "a/../a/./side1.wav" becomes a/side1.wav under the temporary folder.
  EXPECT_EQ(rec->path, dir.path() / "a" / "side1.wav");
  EXPECT_TRUE(rec->modified_ns == static_cast<Uint128>(1577923200000000000ULL));

  const auto before_epoch = dir.write("old.wav", "x");
  fs::last_write_time(before_epoch,
                      std::chrono::file_clock::from_sys(std::chrono::sys_time<nanoseconds>{
                          std::chrono::sys_days{std::chrono::year{1969} / 6 / 1}}));
  const auto old_rec = fingerprint_recording(before_epoch);
  ASSERT_TRUE(old_rec.has_value());
  // June 1969 is a negative count from 1970, which the unsigned field can't hold. It is stored as
  // 0 instead of wrapping round to a huge time.
  EXPECT_TRUE(old_rec->modified_ns == 0);

  const auto missing = fingerprint_recording(dir.path() / "nope.wav");
  ASSERT_FALSE(missing.has_value());
  // reason() is the bare cause, while message() also names the file, so a caller can show either
  // without cutting text apart.
  EXPECT_EQ(missing.error().reason(), "no such file or directory");
  EXPECT_NE(missing.error().message().find("nope.wav"), std::string::npos);
}

TEST(SavedCutsDocument, WritesExactBytesAndReadsThemBack) {
  const auto text = serialize_saved_cuts(small_document());
  ASSERT_TRUE(text.has_value());
  // Compared byte for byte, so a change in key order, indentation or number form fails here even
  // when the result would still be valid JSON.
  EXPECT_EQ(*text, kSmallDocument);

  const auto back = parse_saved_cuts(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->release_id, 123u);
  ASSERT_EQ(back->recordings.size(), 1u);
  EXPECT_EQ(back->recordings[0].path, small_document().recordings[0].path);
  EXPECT_TRUE(back->recordings[0].modified_ns == small_document().recordings[0].modified_ns);
  ASSERT_EQ(back->sides.size(), 2u);
  // Exact equality on purpose: 0.1 + 0.2 is 0.30000000000000004, and a writer that rounded to
  // fewer digits would read back as a different double.
  EXPECT_EQ(back->sides[0].cuts[1].confidence, 0.1 + 0.2);
  EXPECT_TRUE(back->sides[0].cuts[1].edited);
  EXPECT_TRUE(back->sides[1].start_flagged);
  // A side without cuts is legal and comes back as an empty list, not as a refused or dropped
  // side.
  EXPECT_TRUE(back->sides[1].cuts.empty());
}

TEST(SavedCutsDocument, ConfidencesKeepTheirWrittenForm) {
  // Below 1e-4 a confidence is written with a two-digit exponent, as files already on
  // disk hold it; each form reads back to the same value.
  struct Case {
    double confidence;
    std::string_view want;
  };
  // The rows sit on both sides of the switch to exponents: 0.0001 stays plain and 1e-5 becomes
  // "1e-05". Whole values keep a ".0", and 5e-324, the smallest double above zero, must not turn
  // into 0.
  const Case cases[] = {
      {0.0, "0.0"},       {1.0, "1.0"},         {0.5, "0.5"},
      {0.0001, "0.0001"}, {1e-5, "1e-05"},      {2.5e-7, "2.5e-07"},
      {5e-324, "5e-324"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    SavedCuts s = small_document();
    s.sides[0].cuts[0].confidence = c.confidence;
    const auto text = serialize_saved_cuts(s);
    ASSERT_TRUE(text.has_value());
    // The search text runs from the frame line before the number to the comma and line break after
    // it. That ties the match to the first cut and to the whole number, so "0.5" can't be
    // satisfied by the start of "0.55".
    EXPECT_NE(text->find(fmt::format("\"frame\": 22050,\n          \"confidence\": {},\n", c.want)),
              std::string::npos)
        << *text;
    const auto back = parse_saved_cuts(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->sides[0].cuts[0].confidence, c.confidence);
  }
}

// A one-side document with `side` spliced in, for the reading rules.
std::string doc_with(std::string_view recording, std::string_view side,
                     std::string_view head = R"("version": 1, "release_id": 7)") {
  // Doubled braces are literal ones to fmt, so the defaults give {"version": 1, "release_id": 7,
  // "recordings": [...], "sides": [...]}. The pieces go in unchecked, which lets a case repeat a
  // key or break a type; each must be a complete JSON fragment for the rest to stay well formed.
  return fmt::format(R"({{{}, "recordings": [{}], "sides": [{}]}})", head, recording, side);
}
// A valid recording that the cases alter one value at a time, so a refusal can be put down to that
// value. Parsing works on the text alone, and no such file is created.
constexpr std::string_view kRec =
    R"({"path": "/a.wav", "size": 1, "modified_ns": 5, "hash": "0000000000000000"})";
constexpr std::string_view kSide =
    R"({"name": "A", "file_index": 0, "start": 0, "end": 9, "cuts": [], "track_count": 1, "mapping_flagged": false, "start_flagged": true})";

TEST(SavedCutsDocument, ReadingRules) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    // Left empty where the refusal matters but its wording is not pinned.
    std::string error_has;  // part of the message when refused
  };
  // Unknown keys are skipped, but a known key given twice is refused. start_flagged may be left
  // out while cuts may not. Array records take their values in the order of the keys. The time
  // limit is tested at 2^128 - 1, which is read, and one above, which is refused. The NUL case
  // passes a length of 3 because the literal would otherwise end at its first byte; the expected
  // column counts from 1, so the NUL stands at the document's size plus 1.
  const std::vector<Case> cases = {
      {"the plain form", doc_with(kRec, kSide), true, ""},
      {"an unknown key is skipped",
       doc_with(kRec, kSide, R"("comment": {"x": [1, 2]}, "version": 1, "release_id": 7)"), true,
       ""},
      {"start_flagged may be absent",
       doc_with(kRec, R"({"name": "A", "file_index": 0, "start": 0, "end": 9, "cuts": [], "track_count": 1, "mapping_flagged": false})"),
       true, ""},
      {"records as arrays of their values",
       doc_with(R"(["/a.wav", 1, 5, "0000000000000000"])",
                R"(["A", 0, 0, 9, [[5, 0.5, false, true]], 2, false, false])"),
       true, ""},
      {"the largest 128-bit time",
       doc_with(R"({"path": "/a.wav", "size": 1, "modified_ns": 340282366920938463463374607431768211455, "hash": "0000000000000000"})",
                kSide),
       true, ""},
      {"cuts missing",
       doc_with(kRec, R"({"name": "A", "file_index": 0, "start": 0, "end": 9, "track_count": 1, "mapping_flagged": false})"),
       false, "cuts"},
      {"a key twice", doc_with(kRec, kSide, R"("version": 1, "release_id": 7, "release_id": 8)"),
       false, "release_id"},
      {"a quoted number", doc_with(kRec, kSide, R"("version": 1, "release_id": "7")"), false, ""},
      {"a number for a boolean",
       doc_with(kRec, R"({"name": "A", "file_index": 0, "start": 0, "end": 9, "cuts": [], "track_count": 1, "mapping_flagged": 0})"),
       false, ""},
      {"a negative frame",
       doc_with(kRec, R"({"name": "A", "file_index": 0, "start": -1, "end": 9, "cuts": [], "track_count": 1, "mapping_flagged": false})"),
       false, ""},
      {"a fractional frame",
       doc_with(kRec, R"({"name": "A", "file_index": 0, "start": 1.5, "end": 9, "cuts": [], "track_count": 1, "mapping_flagged": false})"),
       false, ""},
      {"a quoted modification time",
       doc_with(R"({"path": "/a.wav", "size": 1, "modified_ns": "5", "hash": "0000000000000000"})",
                kSide),
       false, ""},
      {"a modification time past 128 bits",
       doc_with(R"({"path": "/a.wav", "size": 1, "modified_ns": 340282366920938463463374607431768211456, "hash": "0000000000000000"})",
                kSide),
       false, ""},
      {"text after the document", doc_with(kRec, kSide) + " x", false, ""},
      {"a NUL byte and text after the document", doc_with(kRec, kSide) + std::string("\0 x", 3), false,
       fmt::format("trailing characters at line 1 column {}", doc_with(kRec, kSide).size() + 1)},
      {"white space after the document", doc_with(kRec, kSide) + " \n\t", true, ""},
      {"version 2", doc_with(kRec, kSide, R"("version": 2, "release_id": 7)"), false,
       "unknown version 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_saved_cuts(c.text);
    // The message is asked for just when the parse was refused, since an accepted result has no
    // error to print.
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
    if (!got && !c.error_has.empty()) {
      EXPECT_NE(got.error().message().find(c.error_has), std::string::npos)
          << got.error().message();
    }
  }
  // A time of 100000 digits is quoted cut short.
  const std::string long_rec = R"({"path": "/a.wav", "size": 1, "modified_ns": )" + std::string(100000, '1') +
                               R"(, "hash": "0000000000000000"})";
  const auto long_time = parse_saved_cuts(doc_with(long_rec, kSide));
  ASSERT_FALSE(long_time.has_value());
  // The offending number is quoted by its first 40 digits and an ellipsis, so a damaged file can't
  // flood the message with its own content.
  EXPECT_NE(long_time.error().message().find("found integer `" + std::string(40, '1') + "…`, expected u128"),
            std::string::npos)
      << long_time.error().message().substr(0, 300);
  EXPECT_LT(long_time.error().message().size(), 300u);
  // The table looks for a part of the message. This pins the whole of it, with no line and column
  // added as there is for trailing characters.
  EXPECT_EQ(parse_saved_cuts(doc_with(kRec, kSide, R"("version": 2, "release_id": 7)"))
                .error()
                .message(),
            "unknown version 2");
  // The table shows that array records are accepted; this checks that their values land in the
  // right fields. The flags looked at are true, so a field merely left at false would be noticed.
  const auto arrays = parse_saved_cuts(doc_with(
      R"(["/a.wav", 1, 5, "0000000000000000"])", R"(["A", 0, 0, 9, [[5, 0.5, false, true]], 2, false, true])"));
  ASSERT_TRUE(arrays.has_value());
  EXPECT_EQ(arrays->sides[0].cuts[0].frame, 5u);
  EXPECT_TRUE(arrays->sides[0].cuts[0].edited);
  EXPECT_TRUE(arrays->sides[0].start_flagged);
}

TEST(ReadSavedCuts, MissingFileUnreadableFileAndWrittenFile) {
  TempDir dir;
  const auto none = read_saved_cuts(dir.path() / "side1.wav.varnalo.json");
  ASSERT_TRUE(none.has_value());
  // Two layers answer two questions: the outer one says whether the look-up worked, the inner one
  // whether there was a file. No file is a success with nothing in it, so a caller can start
  // afresh without treating it as an error.
  EXPECT_FALSE(none->has_value());

  const fs::path bad = dir.write("bad.varnalo.json", "{not json");
  const auto refused = read_saved_cuts(bad);
  ASSERT_FALSE(refused.has_value());
  // A file that exists but can't be understood is an error and is kept apart from no file at all,
  // so damaged cuts aren't mistaken for cuts that were never saved.
  EXPECT_EQ(refused.error().kind, SavedCutsError::Kind::Parse);

  const fs::path target = dir.path() / "side1.wav.varnalo.json";
  ASSERT_TRUE(write_saved_cuts(target, small_document()).has_value());
  EXPECT_EQ(read_file(target), kSmallDocument);
  const auto back = read_saved_cuts(target);
  // The outer result is tested first, because the inner one can be looked at only when the read
  // succeeded.
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->sides.size(), 2u);
}

TEST(ReadSavedCuts, HostileFilesAreReadErrorsWithoutThrowOrHang) {
  using test::Hostile;
  struct Case {
    const char* name;
    Hostile kind;
    std::string want;  // the reason
  };
  const Case cases[] = {
      {"folder", Hostile::Folder, "is a directory"},
      {"oversize", Hostile::Oversize, "file too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder each round, because both cases use the same file name and the folder made by
    // the first would stand in the way of the file made by the second.
    TempDir dir;
    const fs::path path = dir.path() / "side1.wav.varnalo.json";
    make_hostile(c.kind, path, kSmallDocument, kSavedCutsMaxBytes);
    const auto read = read_saved_cuts(path);
    ASSERT_FALSE(read.has_value());
    // Both are Io and not Parse: the fault lies with the file as a whole, not with what its text
    // says.
    EXPECT_EQ(read.error().kind, SavedCutsError::Kind::Io);
    EXPECT_EQ(read.error().reason(), c.want);
    // Pins how the message is put together: the full path, then the same reason that reason()
    // gives alone.
    EXPECT_EQ(read.error().message(), "could not read " + path_text(path) + ": " + c.want);
  }
}

TEST(FingerprintRecording, AFolderIsNoRecording) {
  TempDir dir;
  const fs::path path = dir.path() / "side.wav";
  // Needs its own test because on POSIX systems a folder can be opened for reading and fails only
  // at the first read, so a successful open does not prove there is a recording.
  test::make_hostile(test::Hostile::Folder, path);
  const auto rec = fingerprint_recording(path);
  ASSERT_FALSE(rec.has_value());
  EXPECT_EQ(rec.error().reason(), "is a directory");
}

// A failing write or flush: saved_cuts_posix_test.cpp.
TEST(WriteSavedCuts, ReplacesInOneStepAndLeavesNothingBehindOnFailure) {
  TempDir dir;
  const fs::path target = dir.write("side1.wav.varnalo.json", "old");
  ASSERT_TRUE(write_saved_cuts(target, small_document()).has_value());
  EXPECT_EQ(read_file(target), kSmallDocument);
  // The list holds the target alone, so the temporary file used for the write is gone after a
  // success too.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"side1.wav.varnalo.json"});

  // The rename fails when the target is a folder: the temporary file goes away again.
  const fs::path folder = dir.path() / "taken.varnalo.json";
  // Makes the target a folder with something in it, so the write gets as far as the rename and
  // fails there, with its temporary file already made.
  fs::create_directories(folder / "inside");
  const auto failed = write_saved_cuts(folder, small_document());
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("taken.varnalo.json"), std::string::npos);
  // The message names the file the caller asked for, not the ".part" name it has no knowledge of.
  EXPECT_EQ(failed.error().message().find(".part"), std::string::npos);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"side1.wav.varnalo.json", "taken.varnalo.json"}));

  // The parent folder is not created on the way: a path into a folder that isn't there is refused.
  const auto no_folder = write_saved_cuts(dir.path() / "gone" / "x.varnalo.json", small_document());
  ASSERT_FALSE(no_folder.has_value());
  // Goes through path_text so that the expected text has the separator of the system the test runs
  // on.
  EXPECT_NE(no_folder.error().message().find(path_text(fs::path("gone") / "x.varnalo.json")), std::string::npos);
}

TEST(CheckRecordings, ComparesNamesAndFingerprintsInOrder) {
  TempDir dir;
  const fs::path a = dir.write("one/side1.wav", "first side");
  const fs::path b = dir.write("one/side2.wav", "second side");
  const std::vector<fs::path> both{a, b};
  // Times in whole seconds, which a copy's time can be set to on every system.
  const auto when = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(a));
  // Set before new_saved_cuts below, which takes the fingerprints at that moment. A later change
  // of time would make even the unchanged case differ.
  for (const fs::path& p : both) fs::last_write_time(p, when);
  const auto saved = new_saved_cuts(5, both, {});
  ASSERT_TRUE(saved.has_value());

  // The same recordings in another folder, times kept.
  fs::create_directories(dir.path() / "two");
  for (const fs::path& p : both) {
    const fs::path q = dir.path() / "two" / p.filename();
    fs::copy_file(p, q);
    // copy_file does not promise to keep the modification time, and the time is part of the
    // fingerprint, so it is copied by hand.
    fs::last_write_time(q, fs::last_write_time(p));
  }
  const std::vector<fs::path> moved{dir.path() / "two/side1.wav", dir.path() / "two/side2.wav"};

  const fs::path touched = dir.write("three/side1.wav", "first side");
  // Same name and same bytes as the first recording, with only the time moved on by 5 seconds. Its
  // neighbour side2.wav keeps its time, so side1.wav is the one difference to report.
  fs::last_write_time(touched, fs::last_write_time(a) + std::chrono::seconds(5));
  fs::copy_file(b, dir.path() / "three/side2.wav");
  fs::last_write_time(dir.path() / "three/side2.wav", fs::last_write_time(b));

  struct Case {
    std::string name;
    std::vector<fs::path> given;
    // Nothing means the cuts fit the recordings; otherwise this is the reason they don't.
    std::optional<std::string> want;
  };
  // The order of checks shows in the reasons. Three paths that don't exist are refused for their
  // count, not for being absent. In the last case gone.wav also differs in name from the saved
  // side2.wav, yet the reason is the absent file, so that comes before the name. Folders play no
  // part, and the messages give the file name alone.
  const std::vector<Case> cases = {
      {"unchanged", both, std::nullopt},
      {"another folder", moved, std::nullopt},
      {"another count, before any file is opened",
       {dir.path() / "x.wav", dir.path() / "y.wav", dir.path() / "z.wav"},
       "they were made for other recordings"},
      {"the same names in another order", {b, a}, "they were made for other recordings"},
      {"a new modification time, same content", {touched, dir.path() / "three/side2.wav"},
       "side1.wav has changed since they were saved"},
      {"a missing recording", {a, dir.path() / "one/gone.wav"},
       "gone.wav: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_recordings(*saved, c.given), c.want);
  }
}

TEST(SavedCutsPath, NamesTheFileAndTouchesNothing) {
  TempDir dir;
  const fs::path rec = dir.write("side1.wav", "x");
  EXPECT_EQ(saved_cuts_path(rec), dir.path() / "side1.wav.varnalo.json");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"side1.wav"});

  // The legacy name differs from the current one by a single letter, "varnal" for "varnalo". Its
  // presence changes neither the answer nor the folder: moving it is left to
  // take_over_legacy_saved_cuts.
  dir.write("side1.wav.varnal.json", "legacy");
  EXPECT_EQ(saved_cuts_path(rec), dir.path() / "side1.wav.varnalo.json");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"side1.wav", "side1.wav.varnal.json"}));
}

// Also where the file system has no no-replace rename, and with a move refused:
// saved_cuts_posix_test.cpp.
TEST(TakeOverLegacySavedCuts, MovesTheOldFileOnlyWhereNoNewOneStands) {
  TempDir dir;
  const fs::path rec = dir.write("side1.wav", "x");
  // With no legacy file there is nothing to do, and nothing is created. The call's effect is
  // checked on disk here and in the steps below.
  take_over_legacy_saved_cuts(rec);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"side1.wav"});

  dir.write("side1.wav.varnal.json", "legacy");
  take_over_legacy_saved_cuts(rec);
  EXPECT_EQ(read_file(dir.path() / "side1.wav.varnalo.json"), "legacy");
  EXPECT_FALSE(fs::exists(dir.path() / "side1.wav.varnal.json"));

  // Now both names exist. The current file wins and the legacy one is left where it is, so neither
  // content is lost.
  dir.write("side1.wav.varnal.json", "older");
  take_over_legacy_saved_cuts(rec);
  EXPECT_EQ(read_file(dir.path() / "side1.wav.varnalo.json"), "legacy");
  EXPECT_EQ(read_file(dir.path() / "side1.wav.varnal.json"), "older");
}

TEST(WithNameSuffix, AppendsToTheLastComponent) {
  struct Case {
    fs::path path;
    fs::path want;
  };
  // The suffix joins the last component when that is a file name. An empty path, a root and a
  // trailing ".." have none to extend, so the suffix becomes a name of its own: "music/.." gives
  // "music/../.varnalo.json", still inside the folder that ".." leads to.
  const std::vector<Case> cases = {
      {"side1.wav", "side1.wav.varnalo.json"},
      {"/music/a b/side1.wav", "/music/a b/side1.wav.varnalo.json"},
      {"", ".varnalo.json"},
      {"/", "/.varnalo.json"},
      {"music/..", "music/../.varnalo.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(path_text(c.path));
    EXPECT_EQ(with_name_suffix(c.path, ".varnalo.json"), c.want);
  }
}

TEST(MoveToBak, SetsTheFileAsideReplacingAnOlderOne) {
  TempDir dir;
  // No file to set aside is a success with no path in it, and no ".bak" is made.
  const auto none = move_to_bak(dir.path() / "side1.wav.varnalo.json");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(dir.names().empty());

  dir.write("side1.wav.varnalo.json", "new");
  // An older backup already stands, so the move has to replace it. Just one backup is kept, and
  // "older" is gone afterwards.
  dir.write("side1.wav.varnalo.json.bak", "older");
  const auto moved = move_to_bak(dir.path() / "side1.wav.varnalo.json");
  ASSERT_TRUE(moved.has_value() && moved->has_value());
  // The first star opens the result, the second the optional path inside it. The path returned is
  // where the file now stands, which a caller can show.
  EXPECT_EQ(**moved, dir.path() / "side1.wav.varnalo.json.bak");
  EXPECT_EQ(read_file(**moved), "new");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"side1.wav.varnalo.json.bak"});
}

TEST(SavedReleaseFor, GivesTheReleaseOfUsableSavedCutsOnly) {
  TempDir dir;
  const fs::path a = dir.write("side1.wav", "first side");
  const std::vector<fs::path> recs{a};
  EXPECT_EQ(saved_release_for({}), std::nullopt);
  EXPECT_EQ(saved_release_for(recs), std::nullopt);

  auto saved = new_saved_cuts(4242, recs, {});
  ASSERT_TRUE(saved.has_value());
  // Written under the legacy name on purpose, so the look-up below can succeed only if it takes
  // that file over first.
  ASSERT_TRUE(write_saved_cuts(dir.path() / "side1.wav.varnal.json", *saved).has_value());
  EXPECT_EQ(saved_release_for(recs), 4242u);  // through the legacy name, now taken over
  EXPECT_TRUE(fs::exists(dir.path() / "side1.wav.varnalo.json"));

  // The new content is longer, 23 bytes against 10, so the fingerprint differs even if the clock
  // has not moved between the two writes.
  dir.write("side1.wav", "first side, re-recorded");
  EXPECT_EQ(saved_release_for(recs), std::nullopt);
  dir.write("side1.wav.varnalo.json", "{");
  EXPECT_EQ(saved_release_for(recs), std::nullopt);
}

}  // namespace
}  // namespace varnalo::core

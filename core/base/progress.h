// Progress reports of long operations (analysis, identification, export) and their cancel.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace varnalo::core {

// A recording being read by the analysis; sent each time its whole percent changes.
struct FileProgress {
  std::string file;  // last path component, as text
  std::size_t index = 0;  // from 0
  std::size_t count = 0;
  double fraction = 0.0;  // 0 to 1

  bool operator==(const FileProgress&) const = default;
};

// Identification is about to search Discogs; query describes the search.
struct SearchStarted {
  std::string query;

  bool operator==(const SearchStarted&) const = default;
};

// Identification is about to fetch candidate `index` (from 1) of `count`.
struct FetchingCandidate {
  std::size_t index = 1;
  std::size_t count = 0;

  bool operator==(const FetchingCandidate&) const = default;
};

// The export starts measuring levels (only when it normalises).
struct MeasuringLevels {
  bool operator==(const MeasuringLevels&) const = default;
};

// The export has passed the checks that refuse it before anything is written and begins
// with its `count` output files (before the level pass, when it normalises).
struct WritingBegins {
  std::size_t count = 0;

  bool operator==(const WritingBegins&) const = default;
};

// The export is about to write output file `index` (from 1) of `count`.
struct WritingTrack {
  std::string file;  // last path component of the output file, as text
  std::size_t index = 1;
  std::size_t count = 0;

  bool operator==(const WritingTrack&) const = default;
};

using ProgressEvent =
    std::variant<FileProgress, SearchStarted, FetchingCandidate, WritingBegins, MeasuringLevels, WritingTrack>;

// Told about progress, asked whether to stop. Both operations may be called from several
// threads at once (the analysis and the export call it from every worker).
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void report(ProgressEvent event) = 0;
  virtual bool cancelled() = 0;
};

// Drops every event and never cancels.
class SilentProgress final : public ProgressSink {
 public:
  void report(ProgressEvent /*event*/) override {}
  bool cancelled() override { return false; }
};

}  // namespace varnalo::core

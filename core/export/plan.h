// The export plan: which files are written, their numbers, names, sample formats and
// temporary names, the cover files, and the refusals that come before anything is made.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/analyze.h"
#include "core/audio/reader.h"
#include "core/hidden_names.h"
#include "core/export/records.h"
#include "core/release.h"

namespace varnalo::core::export_ {

struct ExportPlan {
  std::vector<TrackJob> jobs;                        // in plan order, ordinals from 1
  std::vector<std::filesystem::path> cover_targets;  // empty without a cover
};

// How one file's samples are converted: the gain settings and the output sample format.
struct SampleConversion {
  GainSpec gain;
  uint16_t bits = 0;
  bool is_float = false;
  bool dithered = false;  // exactly when the mode requantises
};

// The conversion of a source with the album gain (a linear factor, absent when the level
// stays), for FLAC or WAV output.
SampleConversion sample_conversion(const audio::AudioInfo& source,
                                   std::optional<double> album_gain, bool to_24_bit, bool flac);

// One file the plan writes: a track or a cover, its final path and its temporary path.
struct PlannedFile {
  std::filesystem::path final_path;
  std::filesystem::path temp;
};
// Every job, then every cover target, in plan order.
std::vector<PlannedFile> planned_files(const ExportPlan& plan);

// The jobs and cover targets, or HiddenName (the template names a track like one of the
// export's hidden files) or DuplicatePath (two files, or a file and a cover, on one path
// regardless of letter case). It looks at nothing on disk.
std::expected<ExportPlan, ExportError> plan_export(const AnalysisReport& report,
                                                   const Release& release,
                                                   const ExportOptions& options,
                                                   std::optional<double> album_gain);

// Sets each job's sample conversion for the album gain (a linear factor, absent when the
// level stays), as plan_export does: the gain changes no file of the plan.
void set_album_gain(ExportPlan& plan, const AnalysisReport& report,
                    const ExportOptions& options, std::optional<double> album_gain);

// The distinct output-format lines of the summary ("FLAC 24-bit / 44.1 kHz stereo (from
// 16-bit)"), in order of first appearance.
std::vector<std::string> describe_outputs(const ExportSummary& summary,
                                          std::span<const AnalyzedFile> files, bool flac);

// The sorted distinct bit depths of the dithered tracks.
std::vector<uint16_t> dithered_bit_depths(const ExportSummary& summary);

}  // namespace varnalo::core::export_

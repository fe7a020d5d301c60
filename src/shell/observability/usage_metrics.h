#pragma once

// Rolling usage counters across launches: observability/metrics/rolling-summary.json.

#include "shell/observability/event_schema.h"

#include "base/time_format.h"

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string_view>

namespace quillmere::observability {

using Metrics = nlohmann::ordered_json;

inline constexpr std::array<std::string_view, 4> WORKFLOW_KEYS = {
    "folder_sync", "duplicate_finder", "file_reviewer", "photo_archive"};
inline constexpr std::array<std::string_view, 4> WORKFLOW_COUNTER_KEYS = {
    "runs_started", "runs_completed", "runs_failed", "runs_cancelled"};

// Schema version 1, zero totals and workflow counters, empty error counts.
Metrics default_metrics();

// The current layout built from a parsed file (which may hold the older flat
// "counters" object). Members of the wrong type read as their defaults.
Metrics merge_metrics(const nlohmann::ordered_json& payload);

// The counters of a file: the defaults when it is missing or holds no valid JSON object.
// A file that exists but cannot be read throws std::system_error.
Metrics read_metrics_file(const std::filesystem::path& metrics_file);

// Applies one validated event to the counters read from the file, writes the file and
// returns the updated counters.
Metrics update_metrics(const Metrics& metrics, const Event& event,
                       const std::filesystem::path& metrics_file,
                       const base::UtcClock& clock = base::utc_now);

// Writes sorted, indented JSON through "<target>.tmp", which is created fresh (never
// through a link) and renamed over the target. The temporary file never survives.
void write_json_atomic(const std::filesystem::path& target, const nlohmann::ordered_json& value);

} // namespace quillmere::observability

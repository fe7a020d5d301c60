#pragma once

// The plain-text difference report.

#include "folder_sync/engine/preview/preview_result.h"
#include "folder_sync/engine/output/run_log.h"

#include <optional>

namespace quillmere::folder_sync {

// "(none)", or the POSIX paths one per line without a final line feed, each escaped as one line.
QString format_path_list(const RelativePaths& paths);
// Missing and changed lists, and the target-only list when given.
QString render_sync_report(const DifferenceResult& diff, const std::optional<RelativePaths>& target_only = std::nullopt);
void write_sync_report(const DifferenceResult& diff, const std::filesystem::path& report_path,
                       const std::optional<RelativePaths>& target_only = std::nullopt);
void write_diff_report(const DifferenceResult& diff, const std::filesystem::path& report_path);
// The counts through the run log, then the report text to the logger's stream alone.
void print_diff_summary(const DifferenceResult& diff, Logger& logger,
                        const std::optional<RelativePaths>& target_only = std::nullopt);

} // namespace quillmere::folder_sync

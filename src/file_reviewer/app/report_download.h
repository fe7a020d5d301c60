#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillmere::file_reviewer {

// The name the window's downloads put into "Quillmere <name> Archive Report ...".
inline constexpr const char* WORKFLOW_REPORT_NAME = "File Reviewer";

// The archive report of a run: its settings and counts, then every stored row (files and issues,
// whatever their outcome) by path. Nothing when the run does not exist, or, with a token, when the run stored
// under that id is another one.
std::optional<QString> render_file_reviewer_report(const std::filesystem::path& database_path, std::int64_t run_id,
                                                   const QString& run_token = {});

} // namespace quillmere::file_reviewer

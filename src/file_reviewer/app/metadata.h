#pragma once

namespace quillmere::file_reviewer {

// Also the tool's observability workflow and support-prompt key.
inline constexpr const char* WORKFLOW_ID = "file_reviewer";
inline constexpr const char* WORKFLOW_TITLE = "File Reviewer";
inline constexpr const char* WORKFLOW_SHELL_SUBTITLE =
    "Review large files, archive deliberately, and keep a local action trail.";

} // namespace quillmere::file_reviewer

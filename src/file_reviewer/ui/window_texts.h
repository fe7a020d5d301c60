#pragma once

// The File Reviewer window's texts and looks that need no widget: the row tones and category icons, and the
// activity-log and summary lines of a file-action batch.

#include "file_reviewer/app/models.h"
#include "file_reviewer/engine/models.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::file_reviewer::ui {

inline constexpr int FILE_REVIEWER_PAGE_SIZE = 75;
inline constexpr int FILE_REVIEWER_LOOKAHEAD_PAGES = 2;

enum class RowTone { normal, success, warning, error };

// How a file row is coloured, by the outcome of the last action on it.
RowTone row_tone(FileOutcome action_status);

struct ToneColors {
    QString primary;
    QString secondary;
    bool operator==(const ToneColors&) const = default;
};
ToneColors tone_colors(RowTone tone, bool selected);

struct IconSpec {
    QString name; // a line icon of the icon set
    QString color;
    bool operator==(const IconSpec&) const = default;
};
IconSpec category_icon_spec(const QString& category, bool selected = false);

// "Dropbox", "Google Drive", or "Cloud Storage" for a mix (or another provider).
QString provider_label(const std::vector<FileReviewerFileRow>& rows);

// The text with one final "." (none added when it already ends in one).
QString with_final_period(const QString& text);

// What the activity log says when a batch starts; none for the delete of one file.
std::optional<QString> action_started_log_message(FileAction action,
                                                  const std::vector<FileReviewFileRecord>& records,
                                                  const std::optional<std::filesystem::path>& destination);
// One line per handled file.
QString action_record_log_message(const FileActionRecord& record);

struct ActionBatchSummary {
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;
    QString detail; // "Succeeded: 2. Failed: 0. Skipped: 1. Skipped: a.bin: Skipped: ..."
};
ActionBatchSummary summarize_action_batch(const FileActionBatchResult& result);

// The example in the empty scan-folder field: a home folder as this system names it.
QString scan_folder_placeholder(const QString& platform_name);

// The progress area before the first scan: what this window does, not another tool's words.
inline constexpr const char* IDLE_PROGRESS_DETAIL = "Scan a folder to list the files at or above the minimum size.";

// What the window says of results left from an earlier scan after the form was refused.
QString earlier_scan_note(const QString& earlier_root);

// A tooltip that shows outside text (file names, notes) literally: Qt would read text that looks like
// markup as rich text, so the text is escaped and its line breaks kept.
QString plain_tooltip(const QString& text);

} // namespace quillmere::file_reviewer::ui

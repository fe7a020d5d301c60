#pragma once

// The Duplicate Finder window's read models and the texts it shows for them. No widgets, threads or database.

#include "base/paths.h"
#include "duplicate_finder/engine/duplicate_states.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillmere::duplicate_finder {

inline constexpr const char* WORKFLOW_ID = "duplicate_finder";
inline constexpr const char* WORKFLOW_TITLE = "Duplicate Finder";
inline constexpr const char* WORKFLOW_SUMMARY =
    "Find identical files, review duplicate groups, and clean them up deliberately.";
inline constexpr const char* WORKFLOW_SHELL_SUBTITLE = "Scan folders for identical files and review duplicates safely.";

// One million, not 1 MiB: the field's hint shows it as "(1 MB)".
inline constexpr std::int64_t DEFAULT_DUPLICATE_FINDER_MIN_SIZE = 1000000;

struct DuplicateRunSummary {
    std::int64_t run_id = 0;
    std::int64_t group_count = 0;
    std::int64_t scanned_file_count = 0;
    std::int64_t duplicate_file_count = 0;
    std::int64_t deleted_file_count = 0;
    std::int64_t reclaimable_bytes = 0;
    std::int64_t pending_group_count = 0;
    std::int64_t completed_group_count = 0;
    std::int64_t completed_with_failures_count = 0;
    std::int64_t remaining_reclaimable_bytes = 0;
    std::int64_t unprocessed_count = 0;
    std::int64_t skipped_symlink_count = 0;
    // Of unprocessed_count: the folders that could not be read (or not to their end), so the scan saw less.
    std::int64_t unread_folder_count = 0;
    bool operator==(const DuplicateRunSummary&) const = default;
};

struct DuplicateGroupRow {
    std::int64_t file_id = 0;
    std::int64_t duplicate_index = 0;
    // Packed: a window holds a row for every file of every group it has shown.
    base::PackedPath path;
    std::int64_t size = 0;
    double modified_time = 0.0;
    std::optional<QString> item_id;
    std::optional<QString> web_view_link;
    QString provider = QStringLiteral("local");
    std::optional<QString> display_path;
    bool is_selected_keep = false;
    bool is_scan_recommended_keep = false;
    std::optional<FileCleanupAction> last_action;
    std::optional<QString> action_note;

    bool is_remote() const { return provider != QLatin1String("local"); }
    QString display_name() const;
    QString modified_text() const;  // local time, "yyyy-MM-dd HH:mm:ss"
    QString size_text() const;
    std::optional<QString> secondary_text() const;
    QString file_name() const;
    QString folder_text() const;

    bool operator==(const DuplicateGroupRow&) const = default;
};

// How a result row's text is coloured.
enum class RowTone { success, error, warning, normal };

struct DuplicateGroupSummary {
    std::int64_t group_id = 0;
    std::int64_t duplicate_count = 0;
    std::int64_t reclaimable_bytes = 0;
    std::optional<base::PackedPath> recommended_keep_path;
    std::optional<QString> recommended_keep_label;
    std::optional<QString> recommended_keep_item_id;
    std::optional<base::PackedPath> scan_recommended_keep_path;
    std::optional<QString> scan_recommended_keep_label;
    std::optional<QString> scan_recommended_keep_item_id;
    GroupCleanupState cleanup_state = GroupCleanupState::not_started;
    bool selected_keep_missing = false;

    // Bytes still to gain: none once the group's cleanup has run.
    std::int64_t effective_reclaimable_bytes() const;
    QString detail_text() const;
    QString selected_keep_text() const;
    RowTone selected_keep_tone() const;  // error or normal
    QString title_text() const;
    bool has_user_override() const;

    bool operator==(const DuplicateGroupSummary&) const = default;
};

// Binary steps ("1.5 KB", "977 KB"): every size the window shows.
QString format_file_size(std::int64_t bytes);
// The one-line summary of a stored run.
QString duplicate_status_text(const DuplicateRunSummary& summary);
// The title of a stored run's result: a scan that could not read every folder is not complete.
QString duplicate_result_title(const DuplicateRunSummary& summary);

} // namespace quillmere::duplicate_finder

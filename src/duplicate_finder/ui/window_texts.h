#pragma once

// What the Duplicate Finder window says and how it maps the engine's reports, without widgets: the scan
// bar, the guidance above the results, the labels of the context menu, the outcome texts of deletes and of
// the bulk cleanup, the path wrap hints, the tone of a file row and the column widths.

#include "duplicate_finder/app/models.h"
#include "duplicate_finder/engine/duplicate_finder_run_store.h"

#include "base/progress.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quillmere::duplicate_finder::ui {

inline constexpr int SCAN_PROGRESS_TOTAL = base::PROGRESS_PERMILLE_TOTAL;

inline constexpr char PRE_SCAN_GUIDANCE_TEXT[] = "Select a folder and initiate a scan for duplicates.";
inline constexpr char COLLAPSED_GROUP_GUIDANCE_TEXT[] = "Expand a group to review duplicate files.";
inline constexpr char EXPANDED_GROUP_GUIDANCE_TEXT[] =
    "Select a file, then right-click to keep, delete, open, or reveal it.";
inline constexpr char MULTIPLE_FILES_GUIDANCE_TEXT[] =
    "Multiple duplicate files selected. Open and reveal apply to all selected files. Keep and delete require a "
    "single file.";

// One record of the scan on the 0..1000 bar: the engine's weighted value, or none for a busy bar, and the
// line below it.
struct ScanProgressView {
    std::optional<int> value;
    QString detail;
    bool operator==(const ScanProgressView&) const = default;
};
ScanProgressView map_scan_progress(const base::Progress& progress);

// What the guidance line says for one selected file row.
struct FileRowFacts {
    bool is_selected_keep = false;
    bool is_scan_recommended = false;
    std::optional<FileCleanupAction> last_action;
};
QString file_row_guidance(const FileRowFacts& row);

// "Dropbox", "Google Drive", or "Cloud Storage" when the providers are mixed.
QString cloud_provider_name(const QStringList& providers);
QString open_action_label(int openable_count, const QStringList& cloud_providers);
QString reveal_action_label(int openable_count);

// The single delete's status line, its tone ("info", "warning") and its activity line.
struct DeleteReport {
    QString status;
    QString kind = QStringLiteral("info");
    QString activity;
    bool operator==(const DeleteReport&) const = default;
};
DeleteReport single_delete_report(const DuplicateSingleDeleteSummary& summary, const QString& path);

// The bulk cleanup's outcome text, and whether it is shown as an error or a warning.
struct CleanupReport {
    QString text;
    bool error = false;
    bool warning = false;
    bool operator==(const CleanupReport&) const = default;
};
CleanupReport cleanup_report(const DuplicateCleanupSummary& summary, std::int64_t recovered_bytes);

// What the window says of results left from an earlier scan after the form was refused.
QString earlier_scan_note(const QString& earlier_root);

// A folder of the platform the window runs on, as an example in the scan folder field.
QString scan_folder_placeholder(const std::optional<QString>& platform = std::nullopt);

// Zero-width spaces after separators and every 12 characters inside long names, so a path can wrap.
QString wrap_hint_path_text(const QString& text);

struct RowToneStyle {
    RowTone tone = RowTone::normal;
    bool emphasis = false;
};
RowToneStyle file_row_tone(bool is_selected_keep, const std::optional<FileCleanupAction>& last_action);
// The colour of a file row's lines in a widget, and of its text in column 0 without one.
QString row_tone_widget_color(RowTone tone);
QString row_tone_item_color(RowTone tone);
// The colour of a group row's keep line.
QString keep_line_color(RowTone tone);

// Column 0's fitted width, and with it the column's minimum and its content minimum.
struct NameColumnFit {
    int width = 0;
    int minimum = 0;
    int content_minimum = 0;
    bool operator==(const NameColumnFit&) const = default;
};
NameColumnFit fit_name_column(int viewport_width);

} // namespace quillmere::duplicate_finder::ui

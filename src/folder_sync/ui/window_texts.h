#pragma once

// The decisions and texts of the Folder Sync window's operation flow that need no widgets: whether a
// preview still fits the request, whether a sync has anything to do, the rows of the Confirm Sync dialog,
// the texts that depend on the mode, and which engine lines reach the activity log.

#include "folder_sync/app/models.h"
#include "folder_sync/app/results_repository.h"

#include "base/progress.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere::folder_sync::ui {

// One preview's counts, the same record the run store's reads give.
using PreviewCounts = FolderSyncPreviewCounts;

// A sync may only run on the preview of the same folders and filters; the mode and the exclude file's
// name do not count (an exclude file's lines are already part of the patterns).
bool preview_matches(const SyncConfig& previewed, const SyncConfig& requested);

// Nothing new or changed, and no target-only file that a mirror would delete.
bool nothing_to_sync(const PreviewCounts& counts, bool mirror);

struct DialogText {
    QString title;
    QString summary;
    bool operator==(const DialogText&) const = default;
};
// The Preview Required dialog: without a preview, or for one that no longer matches.
DialogText preview_required_text(bool has_preview);

// The Confirm Sync dialog's summary and detail rows.
struct ConfirmSyncContent {
    QString summary;
    std::vector<std::pair<QString, QString>> rows;
    bool mirror = false;
    bool operator==(const ConfirmSyncContent&) const = default;
};
ConfirmSyncContent confirm_sync_content(const SyncRunRequest& request, const PreviewCounts& counts);

// "Run sync" says what the chosen mode does: a mirror deletes the target-only files.
QString sync_button_tooltip(bool mirror);
QString sync_mode_name(bool mirror);  // "mirror" or "copy_update"

// The activity log's level: always "user" in the packaged build, else the variable's value (trimmed,
// lower case), "user" when it is missing or blank.
QString activity_log_level(const QString& build_channel, const std::optional<QString>& variable);
std::optional<QString> activity_log_level_variable();
// User lines always; every other audience only at the "debug" level.
bool activity_line_shown(const base::ActivityLine& line, const QString& log_level);

// The first lines of the activity log.
QString opening_mode_line(const QString& effective_mode);
QStringList startup_lines(const QString& build_channel);

} // namespace quillmere::folder_sync::ui

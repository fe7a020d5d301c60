#pragma once

// The records the Folder Sync window keeps and shows: the form, a checked request, preview rows, a sync's
// outcome, the stored sessions, and the status texts made from counts.

#include "folder_sync/app/results_repository.h"
#include "folder_sync/engine/config/config_models.h"
#include "folder_sync/engine/preview/preview_result.h"
#include "folder_sync/engine/run/run_store.h"

#include "shell/core/preview_file_row.h"
#include "storage/storage_location.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere::folder_sync {

using shell::PreviewFileRow;

// The window's form as typed. Equal forms mean an untouched form.
struct SyncFormState {
    QString source{};
    QString target{};
    std::optional<storage::StorageLocation> source_location{};  // set only for a cloud folder
    std::optional<storage::StorageLocation> target_location{};
    QString output_dir{};
    QString batch_size = QString::number(DEFAULT_BATCH_SIZE);
    QString max_retries = QString::number(DEFAULT_MAX_RETRIES);
    QString retry_batch_sizes = join_sizes(DEFAULT_RETRY_BATCH_SIZES);
    QString rsync_bin = QStringLiteral("rsync");
    QString sync_backend = QStringLiteral("builtin");
    bool default_excludes = true;
    QString exclude_patterns_text{};
    QString exclude_files_text{};
    bool delete_extra_target_files = false;

    // The lines of the two texts, trimmed, blank ones dropped (any line break counts).
    QStringList exclude_patterns() const;
    QStringList exclude_files() const;

    bool operator==(const SyncFormState&) const = default;
};

struct SyncRunRequest {
    SyncConfig config;
    bool dry_run = false;

    QString mode_label() const;  // "Preview" or "Sync"
    bool operator==(const SyncRunRequest&) const = default;
};

// Rows of the preview tables, in the result's order. Rows of a cloud side carry its item id and link.
std::vector<PreviewFileRow> preview_will_sync_rows(const PreviewResult& result);  // new, then changed
std::vector<PreviewFileRow> preview_target_only_rows(const PreviewResult& result);
std::vector<PreviewFileRow> preview_unchanged_rows(const PreviewResult& result);

// The outcome of a sync as the window shows it.
// How many unresolved paths a finished sync names to the person; the rest are counted.
inline constexpr std::int64_t SHOWN_SYNC_FAILURES = 10;

struct SyncJobResult {
    int exit_code = 0;
    bool dry_run = false;
    std::filesystem::path source;
    std::filesystem::path target;
    std::filesystem::path output_dir;
    QString sync_mode;  // "mirror" or "copy_update"
    QString backend;
    bool delete_requested = false;
    std::filesystem::path log_file;
    std::int64_t failure_count = 0;
    // The first unresolved paths and why each failed (at most SHOWN_SYNC_FAILURES of failure_count).
    std::vector<FolderSyncFailure> failures{};

    QString mode_label() const;
    bool succeeded() const { return exit_code == 0; }
    QString status_text() const;

    // log_file: the run log file given, else the configuration's.
    static SyncJobResult from_config(const SyncConfig& config, int exit_code,
                                     const std::optional<std::filesystem::path>& log_file = std::nullopt,
                                     std::int64_t failure_count = 0);

    bool operator==(const SyncJobResult&) const = default;
};

struct FolderSyncRunSession {
    std::filesystem::path database_path;
    std::int64_t run_id = 0;
    QString token;  // the run's own, which no later run under the same id has

    FolderSyncRunRef ref() const { return {.id = run_id, .token = token}; }

    bool operator==(const FolderSyncRunSession&) const = default;
};

// A completed preview as the window gets it: its counts and capacity verdict, and its rows as the store holds
// them, read on the worker (none when they could not be read back). The engine's own lists stay behind, so
// the window never copies or frees a whole tree's paths.
struct FolderSyncPreviewSession {
    FolderSyncRunSession session;
    FolderSyncPreviewCounts counts;
    std::optional<PreviewCapacityCheck> capacity_check{};
    std::shared_ptr<const FolderSyncStoredPreview> stored{};
    std::vector<UnreadFolder> unreadable_source_folders{};  // their files are in no list

    bool operator==(const FolderSyncPreviewSession&) const = default;
};

FolderSyncPreviewCounts preview_counts_of(const PreviewResult& result);

// A sync that returned an exit code: what the window gets and what the store keeps.
struct SyncRunSuccess {
    int exit_code = 0;
    SyncJobResult job_result;
    FolderSyncSyncRunResult store_result;

    bool operator==(const SyncRunSuccess&) const = default;
};

QString preview_status_text_from_counts(std::int64_t new_count, std::int64_t changed_count,
                                        std::int64_t target_only_count);
QString preview_status_text(const PreviewResult& result);
QString sync_completion_detail_text(std::int64_t new_count, std::int64_t changed_count,
                                    std::int64_t target_only_count, bool delete_requested);

} // namespace quillmere::folder_sync

Q_DECLARE_METATYPE(quillmere::folder_sync::SyncJobResult)
Q_DECLARE_METATYPE(quillmere::folder_sync::FolderSyncPreviewSession)

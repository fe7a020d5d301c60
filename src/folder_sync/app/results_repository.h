#pragma once

// Reads one run of the folder sync tables for the window: its counts, its preview rows and the form it ran
// with. Every call opens its own connection and lets it go, so a worker may hold its own meanwhile. A whole
// preview is read by the preview worker, never by the window.

#include "folder_sync/app/preview_rows.h"

#include "base/error.h"
#include "shell/core/preview_file_row.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <filesystem>

namespace quillmere::base {
class Database;
}

namespace quillmere::folder_sync {

using shell::PreviewFileRow;

class FolderSyncRepositoryError : public TracedError {
public:
    explicit FolderSyncRepositoryError(const QString& message) : TracedError(message.toStdString()) {}
};

struct FolderSyncPreviewCounts {
    std::int64_t total_source_files = 0;
    std::int64_t total_target_files = 0;
    std::int64_t source_only_count = 0;
    std::int64_t changed_count = 0;
    std::int64_t target_only_count = 0;
    std::int64_t unchanged_count = 0;

    std::int64_t sync_count() const { return source_only_count + changed_count; }
    bool operator==(const FolderSyncPreviewCounts&) const = default;
};

struct FolderSyncRunFormSnapshot {
    QString source_reference;
    QString target_reference;
    bool default_excludes = true;
    QString exclude_patterns_text;
    QString exclude_files_text;
    bool delete_extra_target_files = false;

    bool operator==(const FolderSyncRunFormSnapshot&) const = default;
};

// What tells one run apart from a later one under the same id: a new preview empties the tables, so ids
// start again from 1. The token alone would; the rest is what the person is shown.
struct FolderSyncRunIdentity {
    std::int64_t run_id = 0;
    QString started_at;
    QString source_reference;
    QString target_reference;
    QString token;  // the run's own; empty for a run stored before runs had one

    bool operator==(const FolderSyncRunIdentity&) const = default;
};

// A whole completed preview, read in one transaction so that its counts and rows belong together.
struct FolderSyncStoredPreview {
    FolderSyncRunIdentity identity;
    FolderSyncPreviewCounts counts;
    PackedPreviewRows new_rows;
    PackedPreviewRows changed_rows;
    PackedPreviewRows target_only_rows;
    PackedPreviewRows unchanged_rows;

    // The rows to sync: new rows followed by changed rows.
    std::int64_t will_sync_count() const { return new_rows.size() + changed_rows.size(); }
    // 0 <= index < will_sync_count().
    PreviewFileRow will_sync_row(std::int64_t index) const;

    bool operator==(const FolderSyncStoredPreview&) const = default;
};

// Stored categories, in the order the tables show them.
inline constexpr const char* CATEGORY_SOURCE_ONLY = "source_only";
inline constexpr const char* CATEGORY_CHANGED = "changed";
inline constexpr const char* CATEGORY_TARGET_ONLY = "target_only";
inline constexpr const char* CATEGORY_UNCHANGED = "unchanged";

class FolderSyncRepository {
public:
    FolderSyncRepository(std::filesystem::path db_path, std::int64_t run_id)
        : db_path_(std::move(db_path)), run_id_(run_id) {}

    const std::filesystem::path& db_path() const noexcept { return db_path_; }
    std::int64_t run_id() const noexcept { return run_id_; }

    // Throw FolderSyncRepositoryError for a missing run or an unknown category; store failures pass through.
    FolderSyncPreviewCounts load_preview_counts() const;
    // One category ordered by path (plain text order).
    QList<PreviewFileRow> load_preview_rows(const QString& category, std::int64_t limit, std::int64_t offset = 0) const;
    FolderSyncRunFormSnapshot load_form_snapshot() const;
    FolderSyncRunIdentity load_identity() const;
    // Counts, every row of every category and the identity, consistent with each other.
    FolderSyncStoredPreview load_preview() const;

private:
    base::Database connect(bool preview = false) const;

    std::filesystem::path db_path_;
    std::int64_t run_id_;
};

} // namespace quillmere::folder_sync

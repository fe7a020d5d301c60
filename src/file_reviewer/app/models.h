#pragma once

#include "base/form_input.h"
#include "file_reviewer/engine/models.h"
#include "storage/storage_location.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillmere::file_reviewer {

// The form as the user left it.
struct FileReviewerFormState {
    QString root;                                           // as typed or picked
    std::optional<storage::StorageLocation> root_location;  // the picked cloud folder
    QString min_size = QString::number(DEFAULT_MIN_REVIEW_SIZE);
    bool default_excludes = true;
    QString exclude_patterns_text;  // one pattern per line
    QString exclude_files_text;     // one exclude file path per line
    bool preserve_structure = false;

    QStringList exclude_patterns() const { return base::parse_multiline_values(exclude_patterns_text); }
    QStringList exclude_files() const { return base::parse_multiline_values(exclude_files_text); }

    friend bool operator==(const FileReviewerFormState&, const FileReviewerFormState&) = default;
};

struct FileReviewerScanRequest {
    FileReviewerScanConfig config;
    friend bool operator==(const FileReviewerScanRequest&, const FileReviewerScanRequest&) = default;
};

struct FileReviewerRunSummary {
    std::int64_t run_id = 0;
    std::int64_t scanned_file_count = 0;
    std::int64_t scanned_bytes = 0;
    std::int64_t reviewable_file_count = 0;
    std::int64_t issue_count = 0;
    friend bool operator==(const FileReviewerRunSummary&, const FileReviewerRunSummary&) = default;
};

// One reviewable file as the window lists it.
struct FileReviewerFileRow {
    std::int64_t file_id = 0;
    std::filesystem::path path;  // local: the root joined with the stored path; cloud: the stored path
    QString relative_path;       // the stored root-relative path
    std::int64_t size = 0;
    double modified_time = 0;
    QString age_basis;
    double age_timestamp = 0;
    QString category;
    FileOutcome action_status = FileOutcome::none;
    QString action_note;
    std::optional<QString> item_id;
    std::optional<QString> web_view_link;
    QString provider = QStringLiteral("local");
    std::optional<QString> display_path;
    std::optional<QString> content_hash;  // what a cloud move checks its download against
    std::uint64_t inode = 0;               // as the scan saw the file; 0: not known
    std::int64_t change_time_ns = 0;

    bool is_remote() const { return provider != QLatin1String(storage::LOCAL_PROVIDER_KEY); }
    QString display_name() const;
    QString size_text() const;
    QString age_label() const;
    // False once the file was moved, deleted or found missing by an action.
    bool remains_reviewable() const;

    friend bool operator==(const FileReviewerFileRow&, const FileReviewerFileRow&) = default;
};

struct FileReviewerFolderRow {
    std::filesystem::path path;
    std::int64_t total_bytes = 0;
    std::int64_t file_count = 0;
    friend bool operator==(const FileReviewerFolderRow&, const FileReviewerFolderRow&) = default;
};

struct FileReviewerCategoryRow {
    QString category;
    std::int64_t total_bytes = 0;
    std::int64_t file_count = 0;
    friend bool operator==(const FileReviewerCategoryRow&, const FileReviewerCategoryRow&) = default;
};

// One scan issue as the window lists it: the row path, the issue code and its detail.
struct FileReviewerIssueRow {
    std::filesystem::path path;
    QString issue_code;
    QString issue_detail;
    friend bool operator==(const FileReviewerIssueRow&, const FileReviewerIssueRow&) = default;
};

// "1,023 B", "1.0 KB", "976.6 KB", ... up to "PB".
QString format_file_size(std::int64_t size_bytes);
// Local time, "2024-03-05 14:07".
QString format_timestamp(double value);
// "Scanned 12,040 files, reviewed 37, issues 2."
QString file_status_text(const FileReviewerRunSummary& summary);
// The status column: "" before any action, "Failed: <reason>", "Skipped: <note>", the note, or the
// status in words when there is no note.
QString action_status_text(FileOutcome action_status, const QString& action_note);

} // namespace quillmere::file_reviewer

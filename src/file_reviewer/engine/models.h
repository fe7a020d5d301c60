#pragma once

#include "base/boxed_optional.h"
#include "base/error.h"
#include "base/progress.h"
#include "storage/exclude_rules.h"
#include "storage/remote_tree.h"
#include "storage/storage_location.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quillmere::file_reviewer {

// One million bytes, not one MiB.
inline constexpr std::int64_t DEFAULT_MIN_REVIEW_SIZE = 1000000;
// The same ten names folder sync excludes; a trailing "/" names a folder.
inline constexpr const auto& DEFAULT_EXCLUDE_PATTERNS = storage::DEFAULT_EXCLUDE_PATTERNS;

// Issue codes of a ScanIssue (stored as issue_code).
inline constexpr const char* ISSUE_STAT_FAILED = "stat_failed";
inline constexpr const char* ISSUE_SKIPPED_SYMLINK = "skipped_symlink";
inline constexpr const char* ISSUE_EXCLUDE_FILE_FAILED = "exclude_file_failed";
inline constexpr const char* ISSUE_UNSUPPORTED_REMOTE_ITEM = "unsupported_remote_item";
inline constexpr const char* ISSUE_LIST_FAILED = "list_failed";                   // a folder that could not be read
inline constexpr const char* ISSUE_UNSUPPORTED_REMOTE_NAME = "unsupported_remote_name";  // no local file can bear it
inline constexpr const char* ISSUE_DEFAULT = "scan_issue";

// What a batch does to the chosen files.
enum class FileAction { copy, move, delete_files };

// "copy", "move" or "delete": the word the logs name an action by.
QString action_word(FileAction action);

// What an action did to one file (stored as action_status; none before any action).
enum class FileOutcome {
    none,
    copy_succeeded,
    move_succeeded,
    delete_succeeded,
    copy_failed,
    move_failed,
    delete_failed,
    skipped_conflict,
    missing_at_action_time,
};

// The stored text of an outcome ("copy_succeeded"), and back. Read as earlier versions may have written it:
// case and surrounding spaces do not count, and an empty text, "not_started" or one this version never writes is
// none.
QString stored_text(FileOutcome outcome);
FileOutcome outcome_of(const QString& stored);
bool is_failure(FileOutcome outcome);
bool is_success(FileOutcome outcome);

// Batch labels.
inline constexpr const char* ACTION_LABEL_COPY = "Copy only";
inline constexpr const char* ACTION_LABEL_MOVE = "Move";
inline constexpr const char* ACTION_LABEL_DELETE = "Delete selected";

// Named arguments of a scan configuration after its root.
struct FileReviewerScanConfigOptions {
    std::int64_t min_size = DEFAULT_MIN_REVIEW_SIZE;
    bool default_excludes = true;
    QStringList exclude_patterns;
    std::vector<std::filesystem::path> exclude_files;  // read at scan time
    std::optional<storage::StorageLocation> root_location;  // none: the local folder `root`
};

// The request for one scan. `root` names the scan: the local folder, or for a cloud folder the
// location's display name. Construction refuses a local location that names another folder than
// `root` (StorageError from ensure_local_location).
struct FileReviewerScanConfig {
    explicit FileReviewerScanConfig(std::filesystem::path root, FileReviewerScanConfigOptions options = {});

    std::filesystem::path root;
    std::int64_t min_size;
    bool default_excludes;
    QStringList exclude_patterns;
    std::vector<std::filesystem::path> exclude_files;
    storage::StorageLocation root_location;

    // The default patterns (when kept) followed by the user's own.
    QStringList effective_exclude_patterns() const;

    friend bool operator==(const FileReviewerScanConfig&, const FileReviewerScanConfig&) = default;
};

// A scan reports the phase gather or complete with each record; a cloud scan passes the storage
// collector's own records through the same callback, without a phase.
using ScanProgressCallback = base::ProgressCallback;

// Paths are kept as their text: a std::filesystem::path also keeps a heap list of its components, which
// for a scan of many files cost more memory than the rest of the record. Wrap in a path where one is needed.
using PathText = std::filesystem::path::string_type;

// A record's path and its path relative to the scanned folder, kept in one text: a local scan's relative path
// ends its absolute one and a cloud record's two are the same, so most records hold each byte once. Any other
// pair (records made from stored rows) keeps both, the relative path first. Either may hold any byte.
class RecordPaths {
public:
    RecordPaths() = default;
    RecordPaths(std::string_view path, std::string_view relative);
    // A path whose last `relative_size` bytes are its relative path, taken without a copy.
    static RecordPaths with_relative_tail(PathText path, std::size_t relative_size);

    std::string_view path() const { return std::string_view(text_).substr(path_from_); }
    // The path with a terminating NUL, for system calls.
    const char* path_c_str() const { return text_.c_str() + path_from_; }
    std::string_view relative() const {
        const std::string_view text(text_);
        return path_from_ == 0 ? text.substr(relative_from_) : text.substr(0, path_from_);
    }

    friend bool operator==(const RecordPaths& a, const RecordPaths& b) {
        return a.path() == b.path() && a.relative() == b.relative();
    }

private:
    PathText text_;
    // Where the path starts; 0 when the relative path is its tail, which then starts at relative_from_.
    std::uint32_t path_from_ = 0;
    std::uint32_t relative_from_ = 0;
};

struct FileReviewFileRecord {
    RecordPaths paths;  // path: local absolute, cloud relative to the scanned folder
    std::int64_t size = 0;
    double modified_time = 0;             // 0 for a cloud file without one
    std::optional<double> access_time;    // local files only
    double age_timestamp = 0;
    QString age_basis;                    // "accessed" or "modified"
    QString category;                     // a scan shares one text per category between its records
    base::BoxedOptional<storage::StorageLocation> location;  // cloud files
    base::BoxedOptional<QString> item_id;
    base::BoxedOptional<QString> web_view_link;
    base::BoxedOptional<QString> display_path;
    // The provider's digest (Dropbox content hash), which a cloud move checks its download against.
    base::BoxedOptional<QString> content_hash;
    // Which file the scan saw, besides its size and time: a file put back to its old size and time, or another
    // file that took its name, has another change time or inode. 0: not known (cloud files, older stored runs).
    std::uint64_t inode = 0;
    std::int64_t change_time_ns = 0;

    std::string_view path() const { return paths.path(); }
    std::string_view relative_path() const { return paths.relative(); }
    bool is_remote() const { return location && location->is_remote(); }

    friend bool operator==(const FileReviewFileRecord&, const FileReviewFileRecord&) = default;
};

struct FileReviewFolderSummary {
    std::filesystem::path path;
    std::int64_t total_bytes = 0;
    std::int64_t file_count = 0;
    friend bool operator==(const FileReviewFolderSummary&, const FileReviewFolderSummary&) = default;
};

struct FileReviewCategorySummary {
    QString category;
    std::int64_t total_bytes = 0;
    std::int64_t file_count = 0;
    friend bool operator==(const FileReviewCategorySummary&, const FileReviewCategorySummary&) = default;
};

struct ScanIssue {
    std::filesystem::path path;
    QString reason;
    QString code = QString::fromLatin1(ISSUE_DEFAULT);
    std::optional<QString> display_path;
    std::optional<storage::StorageLocation> location;
    std::optional<QString> item_id;
    std::optional<QString> web_view_link;
    friend bool operator==(const ScanIssue&, const ScanIssue&) = default;
};

struct FileReviewerScanResult {
    std::filesystem::path root;
    std::int64_t min_size = 0;
    std::int64_t scanned_file_count = 0;
    std::int64_t scanned_bytes = 0;
    std::vector<FileReviewFileRecord> reviewable_files;
    std::vector<FileReviewFolderSummary> folder_summaries;
    std::vector<FileReviewCategorySummary> category_summaries;
    std::vector<ScanIssue> issues;
    friend bool operator==(const FileReviewerScanResult&, const FileReviewerScanResult&) = default;
};

struct FileActionRecord {
    std::filesystem::path source_path;
    std::optional<std::filesystem::path> destination_path;  // none for deletions
    FileOutcome outcome = FileOutcome::none;
    QString note;
    bool changed_since_scan = false;
    std::optional<QString> source_item_id;
    friend bool operator==(const FileActionRecord&, const FileActionRecord&) = default;
};

struct FileActionBatchResult {
    QString action_label;
    std::vector<FileActionRecord> records;  // in the order of the input records
    std::optional<std::filesystem::path> report_path;
    friend bool operator==(const FileActionBatchResult&, const FileActionBatchResult&) = default;
};

class FileReviewerScanError : public virtual TracedError {
public:
    explicit FileReviewerScanError(const QString& message) : TracedError(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

class FileReviewerScanCancelled : public FileReviewerScanError, public OperationCanceled {
public:
    explicit FileReviewerScanCancelled(const QString& message)
        : TracedError(message.toStdString()), FileReviewerScanError(message) {}
};

// A batch that ends early (cancelled, or failed outside one file's own handling) carries the outcomes
// of the files it had already handled, so that what was copied, moved or deleted can still be stored.
class FileReviewerActionError : public virtual TracedError {
public:
    explicit FileReviewerActionError(const QString& message,
                                     std::optional<FileActionBatchResult> partial_result = std::nullopt)
        : TracedError(message.toStdString()), partial_result_(std::move(partial_result)) {}
    QString message() const { return QString::fromUtf8(what()); }
    const std::optional<FileActionBatchResult>& partial_result() const noexcept { return partial_result_; }

private:
    std::optional<FileActionBatchResult> partial_result_;
};

class FileReviewerActionCancelled : public FileReviewerActionError, public OperationCanceled {
public:
    explicit FileReviewerActionCancelled(const QString& message,
                                         std::optional<FileActionBatchResult> partial_result = std::nullopt)
        : TracedError(message.toStdString()), FileReviewerActionError(message, std::move(partial_result)) {}
};

} // namespace quillmere::file_reviewer

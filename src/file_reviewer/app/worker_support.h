#pragma once

// What the File Reviewer's workers run: the scan and the action batches, and the records a batch is
// built from.

#include "file_reviewer/app/models.h"
#include "file_reviewer/engine/service.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere::file_reviewer {

// What a completed scan hands to the window.
struct FileReviewerScanSession {
    std::filesystem::path database_path;
    std::int64_t run_id = 0;
    std::optional<std::filesystem::path> report_path;  // no summary file is written
    friend bool operator==(const FileReviewerScanSession&, const FileReviewerScanSession&) = default;
};

// One action batch.
struct ActionRequest {
    std::filesystem::path root;  // empty for a delete without a scanned root
    std::vector<FileReviewFileRecord> records;
    std::optional<std::filesystem::path> destination_root;
    bool preserve_structure = false;
    bool overwrite_conflicts = false;
    std::optional<std::filesystem::path> report_path;
    ShouldCancel should_cancel;
    FileActionServices services;  // empty members: the real trash and registry
};

inline constexpr const char* ACTION_COPY = "copy";
inline constexpr const char* ACTION_MOVE = "move";
inline constexpr const char* ACTION_DELETE = "delete";

FileReviewerScanResult run_scan(const FileReviewerScanRequest& request, const ScanProgressCallback& emit_progress,
                                const ShouldCancel& should_cancel,
                                const storage::ProviderRegistry* registry = nullptr);

// No summary file is written.
std::optional<std::filesystem::path> write_scan_summary(const FileReviewerScanResult& result);

// Runs "copy", "move" or "delete"; returns the batch result and the request's report path. Another
// action name throws FileReviewerActionError before anything is touched.
std::pair<FileActionBatchResult, std::optional<std::filesystem::path>> run_action(const QString& action,
                                                                                  const ActionRequest& request);

// The engine record of a listed row. A cloud row's location is `cloud_root` narrowed to the row's
// relative path and item id; its content hash goes along so that a move can verify the download.
FileReviewFileRecord action_record_from_row(const FileReviewerFileRow& row,
                                            const std::optional<storage::StorageLocation>& cloud_root);
std::vector<FileReviewFileRecord> action_records_from_rows(const std::vector<FileReviewerFileRow>& rows,
                                                           const std::optional<storage::StorageLocation>& cloud_root);

} // namespace quillmere::file_reviewer

Q_DECLARE_METATYPE(quillmere::file_reviewer::FileReviewerScanSession)
Q_DECLARE_METATYPE(quillmere::file_reviewer::FileActionBatchResult)

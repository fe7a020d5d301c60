#include "file_reviewer/app/worker_support.h"

#include "base/paths.h"

namespace fs = std::filesystem;

namespace quillmere::file_reviewer {

FileReviewerScanResult run_scan(const FileReviewerScanRequest& request, const ScanProgressCallback& emit_progress,
                                const ShouldCancel& should_cancel, const storage::ProviderRegistry* registry) {
    return scan_large_files(request.config, emit_progress, should_cancel, registry);
}

std::optional<fs::path> write_scan_summary(const FileReviewerScanResult&) { return std::nullopt; }

std::pair<FileActionBatchResult, std::optional<fs::path>> run_action(const QString& action,
                                                                     const ActionRequest& request) {
    if (action == QLatin1String(ACTION_DELETE)) {
        return {delete_files(request.records, FileDeleteOptions{.report_path = request.report_path,
                                                                .should_cancel = request.should_cancel,
                                                                .services = request.services}),
                request.report_path};
    }
    const bool copy = action == QLatin1String(ACTION_COPY);
    if (!copy && action != QLatin1String(ACTION_MOVE)) {
        throw FileReviewerActionError(QStringLiteral("Unknown file action: %1").arg(action));
    }
    const FileTransferOptions options{
        .root = request.root,
        .destination_root = request.destination_root,
        .preserve_structure = request.preserve_structure,
        .overwrite_conflicts = request.overwrite_conflicts,
        .report_path = request.report_path,
        .should_cancel = request.should_cancel,
        .services = request.services,
    };
    return {copy ? copy_files(request.records, options) : move_files(request.records, options), request.report_path};
}

FileReviewFileRecord action_record_from_row(const FileReviewerFileRow& row,
                                            const std::optional<storage::StorageLocation>& cloud_root) {
    FileReviewFileRecord record{
        .path = row.path,
        .relative_path = base::to_path(row.relative_path),
        .size = row.size,
        .modified_time = row.modified_time,
        .access_time = std::nullopt,
        .age_timestamp = row.age_timestamp,
        .age_basis = row.age_basis,
        .category = row.category,
        .location = std::nullopt,
        .item_id = row.item_id,
        .web_view_link = row.web_view_link,
        .display_path = std::nullopt,
        .content_hash = row.content_hash,
    };
    if (row.age_basis == QLatin1String("accessed")) record.access_time = row.age_timestamp;
    if (row.is_remote() && cloud_root) record.location = cloud_root->with_relative_path(row.relative_path, row.item_id);
    return record;
}

std::vector<FileReviewFileRecord> action_records_from_rows(const std::vector<FileReviewerFileRow>& rows,
                                                           const std::optional<storage::StorageLocation>& cloud_root) {
    std::vector<FileReviewFileRecord> records;
    records.reserve(rows.size());
    for (const auto& row : rows) records.push_back(action_record_from_row(row, cloud_root));
    return records;
}

} // namespace quillmere::file_reviewer

/*
 * Turns the listing of a cloud folder tree into a large-file scan result. Problems gather in one
 * issue list as the scan goes on, from reading the exclude patterns to checking the names, while a
 * single pass over the listed files counts them, adds up their sizes and keeps the large ones. The
 * totals, records and issues are then handed to assemble_scan_result together. A cancel ends in
 * the same exception whether the storage layer notices it during listing or the loop does
 * afterwards.
 */
#include "file_reviewer/engine/service_scan_remote.h"

#include "base/paths.h"
#include "file_reviewer/engine/service_common.h"
#include "errors/storage_error.h"

namespace quillmere::file_reviewer {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void canceled() {
    throw FileReviewerScanCancelled(QStringLiteral("Large file scan canceled by user."));
}

} // namespace

FileReviewerScanResult scan_remote_large_files(const FileReviewerScanConfig& config, const ScanProgressCallback& progress,
                                               const ShouldCancel& should_cancel,
                                               const storage::ProviderRegistry* registry) {
    std::vector<ScanIssue> issues;
    storage::CollectOptions options;
    options.exclude_patterns = effective_exclude_patterns(config, issues);
    options.should_cancel = should_cancel;
    options.progress = progress;
    options.label = QStringLiteral("Scanning files");

    storage::RemoteTreeResult tree;
    try {
        tree = storage::collect_remote_files(config.root_location, options, registry);
    } catch (const storage::StorageError& error) {
        // Storage reports a cancel as a StorageError, so it is translated here; the bare throw
        // passes any other error on with its own type intact.
        if (error.is_operation_canceled()) canceled();
        throw;
    }

    for (const QString& skipped : tree.skipped) {
        issues.push_back({.path = base::to_path(skipped),
                          .reason = QStringLiteral("unsupported remote storage item skipped"),
                          .code = QString::fromLatin1(ISSUE_UNSUPPORTED_REMOTE_ITEM)});
    }

    std::int64_t count = 0;
    std::int64_t bytes = 0;
    std::vector<FileReviewFileRecord> records;
    for (const storage::RemoteFileRecord& file : tree.files) {
        if (cancel_requested(should_cancel)) canceled();
        const fs::path relative = base::to_path(file.relative_path);
        if (holds_nul(relative.native())) {
            // Cut short at the NUL, two such names would be one local file: a copy or move would lose one.
            issues.push_back({.path = base::to_path(escaped_cloud_name(relative.native())),
                              .reason = QStringLiteral("cloud name holds a NUL character, which no local file name can hold"),
                              .code = QString::fromLatin1(ISSUE_UNSUPPORTED_REMOTE_NAME)});
            continue;
        }
        // Counting comes before the threshold test: with a minimum of 1000, files of 400 and 1000
        // bytes give a count of 2 and 1400 bytes but one record. Names with a NUL have already
        // left the loop and are in neither total.
        count += 1;
        bytes = add_sizes(bytes, file.size);
        if (file.size >= config.min_size) {
            // A file without a modification time gets 0.0, which then also serves as its age
            // timestamp.
            const double modified = file.modified_epoch ? static_cast<double>(*file.modified_epoch) : 0.0;
            FileReviewFileRecord record;
            record.paths = RecordPaths(relative.native(), relative.native());
            record.display_path = file.display_relative_path;
            record.size = file.size;
            record.modified_time = modified;
            record.age_timestamp = modified;
            record.age_basis = QStringLiteral("modified");
            record.category = determine_category(relative);
            record.location = file.location;
            // An empty id leaves the field at its default instead of storing an empty string.
            if (!file.item_id.isEmpty()) record.item_id = file.item_id;
            record.web_view_link = file.web_view_link;
            record.content_hash = file.content_hash;
            records.push_back(std::move(record));
        }
        report_gather_progress(progress, count);
    }
    return assemble_scan_result(config, count, bytes, std::move(records), std::move(issues), progress);
}

} // namespace quillmere::file_reviewer

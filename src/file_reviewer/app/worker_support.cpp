/*
 * Connects the window's rows to the engine's scan and file actions. Rows become records first,
 * because the name check, the search for existing targets and run_action all take records. The
 * checks hand back a refusal as text, so a caller can show it without starting an action. After a
 * scan, load_session_results fills the session with the stored rows or with the reason they could
 * not be read.
 */
#include "file_reviewer/app/worker_support.h"

#include "base/paths.h"

#include <system_error>

namespace fs = std::filesystem;

namespace quillmere::file_reviewer {

FileReviewerScanResult run_scan(const FileReviewerScanRequest& request, const ScanProgressCallback& emit_progress,
                                const ShouldCancel& should_cancel, const storage::ProviderRegistry* registry) {
    return scan_large_files(request.config, emit_progress, should_cancel, registry);
}

// No summary file is made for a scan: the result is ignored and no path comes back.
std::optional<fs::path> write_scan_summary(const FileReviewerScanResult&) { return std::nullopt; }

std::pair<FileActionBatchResult, std::optional<fs::path>> run_action(FileAction action,
                                                                     const std::vector<FileReviewFileRecord>& records,
                                                                     const FileBatchOptions& options) {
    switch (action) {
    case FileAction::delete_files:
        return {delete_files(records, options), options.report_path};
    case FileAction::copy:
    case FileAction::move:
        // Copy and move create files under the records' names, so a single refused name stops the
        // whole batch before the first file is touched. Delete creates no name and skips the
        // check.
        if (const auto refusal = local_name_refusal(records)) throw FileReviewerActionError(*refusal);
        return {action == FileAction::copy ? copy_files(records, options) : move_files(records, options),
                options.report_path};
    }
    // Reached by a value that has no case above, such as one cast from a number.
    throw FileReviewerActionError(
        QStringLiteral("Unknown file action: %1").arg(static_cast<int>(action)));
}

FileReviewFileRecord action_record_from_row(const FileReviewerFileRow& row,
                                            const std::optional<storage::StorageLocation>& cloud_root) {
    FileReviewFileRecord record{
        .paths = RecordPaths(row.path.native(), base::to_path(row.relative_path).native()),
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
        .inode = row.inode,
        .change_time_ns = row.change_time_ns,
    };
    // A row keeps a single age time, which is the access time only when the basis says so;
    // otherwise the record's access time stays unknown.
    if (row.age_basis == QLatin1String("accessed")) record.access_time = row.age_timestamp;
    if (row.is_remote()) {
        // A cloud record's location is derived from the root, so a missing root, a local one or
        // one of another provider is refused before it could point the action at the wrong place.
        // Both keys are normalised, so two spellings of one provider still match.
        if (!cloud_root || !cloud_root->is_remote() ||
            storage::normalize_provider_key(cloud_root->provider()) != storage::normalize_provider_key(row.provider)) {
            throw FileReviewerActionError(QStringLiteral("The cloud folder of %1 is not known. Run the scan again "
                                                         "before acting on it.")
                                              .arg(row.display_name()));
        }
        record.location = cloud_root->with_relative_path(row.relative_path, row.item_id);
    }
    return record;
}

std::vector<FileReviewFileRecord> action_records_from_rows(const std::vector<FileReviewerFileRow>& rows,
                                                           const std::optional<storage::StorageLocation>& cloud_root) {
    std::vector<FileReviewFileRecord> records;
    records.reserve(rows.size());
    // One row that cannot be converted throws out of the loop, so callers get records for all rows
    // or none, in the order of the rows.
    for (const auto& row : rows) records.push_back(action_record_from_row(row, cloud_root));
    return records;
}

} // namespace quillmere::file_reviewer

namespace quillmere::file_reviewer {

// The first refusal found speaks for the batch; an empty list has none.
std::optional<QString> local_name_refusal(const std::vector<FileReviewFileRecord>& records) {
    for (const FileReviewFileRecord& record : records) {
        if (auto refusal = cloud_name_refusal(record)) return refusal;
    }
    return std::nullopt;
}

// The opened destination stays held in the result for as long as the caller keeps it. It is null
// only when the folder could not be opened; an overlap refusal comes together with a held folder,
// so callers must test refusal and not held.
FileReviewerDestinationCheck check_action_destination(const fs::path& destination,
                                                      const std::optional<fs::path>& scanned_root,
                                                      bool preserve_structure) {
    FileReviewerDestinationCheck check;
    try {
        check.held =
            std::make_shared<const base::HeldFolder>(base::HeldFolder::open_root(destination, base::RootLink::follow));
    } catch (const std::system_error&) {
        check.refusal = FileReviewerDestinationUnavailable(destination).message();
        return check;
    }
    // Without a scanned root there is nothing the destination could overlap.
    if (!scanned_root) return check;
    try {
        // The overlap test works on two opened folders, not on path text, so the root is opened
        // here just for the comparison. If that fails, no refusal is set.
        check.refusal = destination_overlap_refusal(base::HeldFolder::open_root(*scanned_root, base::RootLink::follow),
                                                    *check.held, preserve_structure);
    } catch (const std::system_error&) {
    }
    return check;
}

std::vector<fs::path> existing_action_targets(const std::vector<FileReviewFileRecord>& records,
                                              const fs::path& destination, bool preserve_structure,
                                              const ShouldCancel& should_cancel) {
    std::vector<fs::path> existing;
    for (const FileReviewFileRecord& record : records) {
        // Asked before each record, since every one costs a disk lookup. An empty callback means
        // the search cannot be cancelled, and a cancel discards the targets found so far.
        if (should_cancel && should_cancel()) {
            throw FileReviewerActionCancelled(QStringLiteral("File action canceled by user."));
        }
        // For the record a/b.bin and the destination /out this gives /out/a/b.bin with the
        // structure kept and /out/b.bin without. Flattened, two files of the same name share a
        // target, which is then listed twice if it exists.
        const fs::path target =
            destination / (preserve_structure ? fs::path(record.relative_path()) : fs::path(record.path()).filename());
        std::error_code error;
        // symlink_status does not follow links, so a dangling link counts as existing because it
        // still occupies the name. A failed lookup counts as not existing.
        if (fs::exists(fs::symlink_status(target, error))) existing.push_back(target);
    }
    return existing;
}

// Being noexcept, it must catch everything, as an exception that got out would end the program.
// Success clears the old error and failure drops the old results, so rows of an earlier load never
// stand beside a new error.
void load_session_results(FileReviewerScanSession& session) noexcept {
    try {
        session.results = FileReviewerRepository(session.database_path, session.run()).load_shared_results();
        session.results_error.clear();
    } catch (const std::exception& error) {
        session.results.reset();
        session.results_error = QString::fromUtf8(error.what());
    } catch (...) {
        session.results.reset();
        session.results_error = QStringLiteral("Unknown error.");
    }
}

} // namespace quillmere::file_reviewer

#pragma once

// What the File Reviewer's workers run: the scan and the action batches, and the records a batch is
// built from.

#include "file_reviewer/app/models.h"
#include "file_reviewer/app/repository.h"
#include "file_reviewer/engine/service.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere::file_reviewer {

// What a completed scan hands to the window.
struct FileReviewerScanSession {
    std::filesystem::path database_path;
    std::int64_t run_id = 0;
    std::optional<std::filesystem::path> report_path;  // no summary file is written
    // What the run is besides its id: an action or a reload acts only while the stored run is still this one.
    QString run_token{};
    // The cloud folder the scan listed (none for a local scan): the only source of a cloud row's location,
    // whatever the form shows later.
    std::optional<storage::StorageLocation> cloud_root{};
    // The run's rows as the scan left them, read on the worker; none when they could not be read.
    std::shared_ptr<const FileReviewerResults> results{};
    QString results_error{};
    FileReviewerRunRef run() const { return {.id = run_id, .token = run_token}; }
    friend bool operator==(const FileReviewerScanSession&, const FileReviewerScanSession&) = default;
};

FileReviewerScanResult run_scan(const FileReviewerScanRequest& request, const ScanProgressCallback& emit_progress,
                                const ShouldCancel& should_cancel,
                                const storage::ProviderRegistry* registry = nullptr);

// No summary file is written.
std::optional<std::filesystem::path> write_scan_summary(const FileReviewerScanResult& result);

// Runs one batch; returns its result and the options' report path. A value outside FileAction throws
// FileReviewerActionError before anything is touched.
std::pair<FileActionBatchResult, std::optional<std::filesystem::path>> run_action(
    FileAction action, const std::vector<FileReviewFileRecord>& records, const FileBatchOptions& options);

// The engine record of a listed row. A cloud row's location is `cloud_root` (the scanned cloud folder) narrowed
// to the row's relative path and item id; its content hash goes along so that a move can verify the download.
// A cloud row without a cloud root of its own provider throws FileReviewerActionError: without its location
// it would be taken for a local path.
FileReviewFileRecord action_record_from_row(const FileReviewerFileRow& row,
                                            const std::optional<storage::StorageLocation>& cloud_root);
std::vector<FileReviewFileRecord> action_records_from_rows(const std::vector<FileReviewerFileRow>& rows,
                                                           const std::optional<storage::StorageLocation>& cloud_root);

// Why a copy or move may not make a local file of these records: a cloud name holding a character no local
// name can hold (NUL cuts the name short, so two files would land on one). None when every name can.
std::optional<QString> local_name_refusal(const std::vector<FileReviewFileRecord>& records);

// What a copy or move learns of its chosen destination before the person is asked to confirm: the folder, held
// from then on so that a disk unplugged while the person answers is not written under its mount point (none when
// it cannot be opened), and why the batch may not go there at all.
struct FileReviewerDestinationCheck {
    std::shared_ptr<const base::HeldFolder> held;
    std::optional<QString> refusal;
};

// `scanned_root` is none for a cloud scan, whose root is a name, not a folder here. A scanned root that cannot be
// opened refuses nothing: each file then says so itself.
FileReviewerDestinationCheck check_action_destination(const std::filesystem::path& destination,
                                                      const std::optional<std::filesystem::path>& scanned_root,
                                                      bool preserve_structure);

// The targets of the records in the destination that already exist, in record order (a dangling link still
// occupies its name). Throws FileReviewerActionCancelled once should_cancel holds.
std::vector<std::filesystem::path> existing_action_targets(const std::vector<FileReviewFileRecord>& records,
                                                           const std::filesystem::path& destination,
                                                           bool preserve_structure, const ShouldCancel& should_cancel);

// Reads the run's rows for the window; a read that fails leaves `results` empty and says why.
void load_session_results(FileReviewerScanSession& session) noexcept;

} // namespace quillmere::file_reviewer

Q_DECLARE_METATYPE(quillmere::file_reviewer::FileReviewerScanSession)
Q_DECLARE_METATYPE(quillmere::file_reviewer::FileActionBatchResult)
Q_DECLARE_METATYPE(quillmere::file_reviewer::FileReviewerResultsPtr)

#pragma once

#include "base/cancel.h"
#include "base/safe_file.h"
#include "file_reviewer/engine/models.h"
#include "storage/provider_registry.h"
#include "trash/trash_service.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere::file_reviewer {

// What a batch uses of the world; every empty member means the real thing.
struct FileActionServices {
    const storage::ProviderRegistry* registry = nullptr;                   // none: the default registry
    trash::TrashService* trash = nullptr;                                  // none: the system trash
    // Writes the source's bytes into the open temporary file of a local copy; none: a plain block copy.
    std::function<void(const std::filesystem::path& source, int destination_fd)> copy_contents;
};

// Options of copy_files and move_files.
struct FileTransferOptions {
    std::filesystem::path root;                           // the scanned root (a cloud scan's display-name path)
    std::optional<std::filesystem::path> destination_root;  // the local folder that receives the files
    bool preserve_structure = false;
    bool overwrite_conflicts = false;
    std::optional<std::filesystem::path> report_path;
    ShouldCancel should_cancel;
    FileActionServices services;
};

struct FileDeleteOptions {
    std::optional<std::filesystem::path> report_path;
    ShouldCancel should_cancel;
    FileActionServices services;
};

// One outcome per record, in input order. Local sources go through a ".part" file beside the
// destination and are verified by size and SHA-256 before they replace it; cloud sources are
// downloaded, and a cloud move checks the download against the scanned size (and the provider's
// content hash when there is one) before the cloud item is trashed.
// Throws FileReviewerActionError without a destination (nothing touched), and FileReviewerActionCancelled
// or FileReviewerActionError when the batch ends early; both then carry the outcomes of the records
// already handled as their partial result.
FileActionBatchResult copy_files(const std::vector<FileReviewFileRecord>& records, const FileTransferOptions& options);
FileActionBatchResult move_files(const std::vector<FileReviewFileRecord>& records, const FileTransferOptions& options);
// Local files go to the system trash (removed for good when it refuses); cloud files to the provider's.
FileActionBatchResult delete_files(const std::vector<FileReviewFileRecord>& records, const FileDeleteOptions& options = {});

// The text report of a batch, when it has a report path.
void write_action_report(const FileActionBatchResult& result);

// ---- shared by the per-file procedures ----

struct TransferContext {
    const FileTransferOptions& options;
    bool remove_source = false;
    QString action_label;
    std::filesystem::path resolved_root;

    const char* succeeded_outcome() const;
    const char* failed_outcome() const;
    QString done_note() const;  // "Copied" or "Moved"
};

// A record of a transfer outcome; cloud records carry their item id.
FileActionRecord transfer_record(const FileReviewFileRecord& record, const std::filesystem::path& destination,
                                 const char* outcome, const QString& note, bool changed_since_scan = false);

// The text of an error as it follows "Action failed: " or "Delete failed: "; for a system error only the
// system's text, since the record names the file already.
QString action_error_text(const std::exception& error);

// A new, empty ".quillmere-<random>.part" file in `folder`, created exclusively; returns its path and
// the open descriptor.
std::pair<std::filesystem::path, base::UniqueFd> create_part_file(const std::filesystem::path& folder);

} // namespace quillmere::file_reviewer

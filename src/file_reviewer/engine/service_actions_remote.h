#pragma once

#include "file_reviewer/engine/models.h"
#include "file_reviewer/engine/service_actions.h"

#include <filesystem>
#include <vector>

namespace quillmere::file_reviewer {

// Downloads one cloud file to the local `destination` (through a ".part" file) and, for a move,
// trashes the cloud item once the download matches the scanned size and content hash. Appends the
// outcome; a cancellation reported by cloud storage throws FileReviewerActionCancelled.
void transfer_remote_file(const FileReviewFileRecord& record, const std::filesystem::path& destination,
                          const TransferContext& context, std::vector<FileActionRecord>& out);

// Moves one cloud file to the provider's trash. Errors that are not StorageErrors end the batch.
FileActionRecord delete_remote_file(const FileReviewFileRecord& record, const FileBatchOptions& options);

} // namespace quillmere::file_reviewer

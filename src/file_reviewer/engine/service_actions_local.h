#pragma once

#include "file_reviewer/engine/models.h"
#include "file_reviewer/engine/service_actions.h"

#include <filesystem>
#include <vector>

namespace quillmere::file_reviewer {

// The local source's own status (links not followed) differs from the scan: another size, a
// modification time more than one second away, or another inode. It only chooses the note.
bool has_source_changed(const FileReviewFileRecord& record);

// Copies (and for a move removes) one local file to `destination`, appending its outcome. Failures of
// the file's own copy become its outcome; testing for the source and destination and creating the
// destination folder throw, ending the batch.
void transfer_local_file(const FileReviewFileRecord& record, const std::filesystem::path& destination,
                         const TransferContext& context, std::vector<FileActionRecord>& out);

// Sends one local file to the trash, or removes it for good when the trash refuses; only while it is the
// regular file below the scanned root that the record describes, reached without following a link.
FileActionRecord delete_local_file(const FileReviewFileRecord& record, const FileBatchOptions& options,
                                   const HeldRoots& roots);

} // namespace quillmere::file_reviewer

#pragma once

#include "base/cancel.h"
#include "file_reviewer/engine/models.h"

namespace quillmere::file_reviewer {

// Walks the local root top-down (subfolders and files in code-point name order, files of a folder
// before its subfolders), counting regular files and keeping those at or above the threshold.
// Symbolic links to files become issues, those to folders are ignored; excluded entries are not
// counted; a folder that cannot be listed is skipped. Folders are listed on worker threads, but the
// progress and cancel callbacks run on the calling thread and see the files in that order.
// Throws FileReviewerScanCancelled.
FileReviewerScanResult scan_local_large_files(const FileReviewerScanConfig& config,
                                              const ScanProgressCallback& progress = {},
                                              const ShouldCancel& should_cancel = {});

} // namespace quillmere::file_reviewer

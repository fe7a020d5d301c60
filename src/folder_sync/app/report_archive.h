#pragma once

// The archive report of one preview run, as the text the user downloads.

#include "folder_sync/app/results_repository.h"

#include <QString>

#include <filesystem>
#include <optional>

namespace quillmere::folder_sync {

inline constexpr const char* FOLDER_SYNC_REPORT_NAME = "Folder Sync";

// The report of the run, read in one transaction; none when the store no longer holds that run (also when a
// later preview took its id). Store failures pass through.
std::optional<QString> render_folder_sync_report(const std::filesystem::path& database_path,
                                                 const FolderSyncRunIdentity& run);

} // namespace quillmere::folder_sync

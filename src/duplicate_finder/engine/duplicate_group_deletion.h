#pragma once

#include "duplicate_finder/engine/duplicate_scan_model.h"
#include "trash/system_trash.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace quillmere::duplicate_finder {

inline constexpr const char* SELECTED_KEEP_MISSING_REASON =
    "Selected file to keep is missing. Rerun Scan for duplicates.";
inline constexpr const char* MISSING_BEFORE_CLEANUP = "missing before cleanup";
inline constexpr const char* NOT_INSIDE_ROOT_MESSAGE = "no longer a regular file inside the scanned folder";

// The system trash as the deletion sees it; every member empty means the real service.
struct TrashService {
    std::function<trash::TrashResult(const std::vector<std::filesystem::path>&)> move_many_to_trash;
    std::function<bool(const std::filesystem::path&)> move_to_trash;
    std::function<void(const std::filesystem::path&)> permanently_delete;

    trash::TrashResult move_many(const std::vector<std::filesystem::path>& paths) const;
    bool move_one(const std::filesystem::path& path) const;
    void remove_for_good(const std::filesystem::path& path) const;
};

struct DeleteGroupOptions {
    std::optional<QString> keep_item_id;
    ShouldCancel should_cancel;
    // Local files are removed only while they are regular files (not links) inside this folder.
    std::optional<std::filesystem::path> scanned_root;
    const storage::ProviderRegistry* registry = nullptr;
    TrashService trash;
};

// Removes every file of the group but the one to keep: local files to the system trash (for good only
// when the trash refuses them), cloud files to the provider's trash.
DeleteResult delete_duplicate_group(const DuplicateGroup& group, const std::filesystem::path& keep_path,
                                    const DeleteGroupOptions& options = {});

// Why a local file may not be removed (not a regular file, a link, outside the root), or nothing.
std::optional<QString> local_delete_refusal(const std::filesystem::path& path,
                                            const std::optional<std::filesystem::path>& scanned_root);

// True when nothing exists at the path (a link counts as something).
bool local_path_missing(const std::filesystem::path& path);

} // namespace quillmere::duplicate_finder

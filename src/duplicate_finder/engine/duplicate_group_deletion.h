#pragma once

#include "base/held_folder.h"
#include "duplicate_finder/engine/duplicate_scan_model.h"
#include "storage/remote_tree.h"
#include "trash/trash_service.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::duplicate_finder {

inline constexpr const char* SELECTED_KEEP_MISSING_REASON =
    "Selected file to keep is missing. Rerun Scan for duplicates.";
inline constexpr const char* SELECTED_KEEP_CHANGED_REASON =
    "Selected file to keep changed since the scan. Rerun Scan for duplicates.";
inline constexpr const char* MISSING_BEFORE_CLEANUP = "missing before cleanup";
inline constexpr const char* CHANGED_SINCE_SCAN = "changed since the scan";
inline constexpr const char* NOT_INSIDE_ROOT_MESSAGE = "no longer a regular file inside the scanned folder";
// Two paths of a group that reach one directory entry (a folder mounted twice): removing one removes the other.
inline constexpr const char* SAME_ENTRY_AS_KEEP = "the file to keep itself, reached by another path";

struct DeleteGroupOptions {
    std::optional<QString> keep_item_id;
    ShouldCancel should_cancel;
    // Local files are removed only while they are regular files (not links) inside this folder.
    std::optional<std::filesystem::path> scanned_root;
    const storage::ProviderRegistry* registry = nullptr;
    trash::TrashService* trash = nullptr;  // none: the system trash
    // Cloud groups: the provider's files as listed just before, by item id. A member not among them is
    // missing; one whose size, time or revision moved is kept as a failure, and a keep file that is
    // missing or changed leaves the group alone. None: the records are trusted as they are.
    const storage::RemoteFileMap* current_remote_files = nullptr;
};

// Removes every file of the group but the one to keep: local files to the system trash (for good only
// when the trash refuses them), cloud files to the provider's trash. A local file that is no longer the one
// recorded (its size, modification time, inode or change time moved) is kept as a failure, and so is one that
// is the keep file's own directory entry under another path; when the keep file no longer matches, nothing of
// the group is touched.
DeleteResult delete_duplicate_group(const DuplicateGroup& group, const std::filesystem::path& keep_path,
                                    const DeleteGroupOptions& options = {});

// A local file as a deletion reaches it: through held folders from the scanned root, never through a link
// (without a root, from its own folder as named).
struct LocalMember {
    enum class State {
        present,  // a regular file of the record's size and time (and inode and change time, where recorded)
        missing,
        refused,  // a link, a folder, something else, or not below the root (any more)
        changed,  // not the file recorded: another size, time, inode or change time
        failed,   // the way to it could not be read; `error` says why
    };
    State state = State::missing;
    std::optional<base::HeldEntry> entry;  // present and changed: where it is
    base::FileIdentity identity;           // present and changed: what lies there now
    // Present and changed: the folder that holds the entry, so that two paths to one entry are told.
    base::FileIdentity folder;
    QString error;
};

// Whether two reached members are one directory entry: the same name in the same folder (device and inode),
// as when a folder is mounted twice below the root.
bool same_entry(const LocalMember& a, const LocalMember& b);

// Reaches the local files of one scan; holds the root while it lives.
class LocalReach {
public:
    explicit LocalReach(std::optional<std::filesystem::path> scanned_root);
    LocalMember reach(const DuplicateFileRecord& record) const;

private:
    std::optional<std::filesystem::path> root_path_;
    std::optional<base::HeldFolder> root_;
    int root_error_ = 0;
    QString root_error_text_;
};

// True when a cloud file as listed now has another size, modification time or revision than its record.
bool remote_file_changed(const DuplicateFileRecord& record, const storage::RemoteFileRecord& current);

} // namespace quillmere::duplicate_finder

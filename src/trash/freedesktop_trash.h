#pragma once

// The freedesktop.org trash, written by this program itself: the entry is moved with renameat from the folder
// that holds it into the trash's files/ folder, after its info/<name>.trashinfo was created. Nothing is resolved
// by path between the check and the move, so a folder swapped for a link cannot send the move elsewhere.

#include "base/held_folder.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace quillmere::trash {

struct FreedesktopTrashOptions {
    // The folder that holds the home trash ("Trash" below it); none: $XDG_DATA_HOME, else ~/.local/share.
    std::optional<std::filesystem::path> data_home{};
    // The device a file or folder counts as on; none: st_dev. Tests put a folder on "another device" with it.
    std::function<dev_t(const struct stat&)> device_of{};
    // The deletion time; none: now.
    std::function<std::time_t()> now{};
};

enum class FreedesktopResult {
    moved,
    changed,      // the entry is gone or is not the file checked; nothing was moved
    unavailable,  // no trash folder could take it (none could be made, another file system...); nothing moved
};

struct FreedesktopOutcome {
    FreedesktopResult result = FreedesktopResult::unavailable;
    std::filesystem::path trashed_file;  // moved: where the entry is now (for messages)
    std::filesystem::path info_file;     // moved: its .trashinfo
    std::string reason;                  // unavailable: why, for the log
};

// Moves `name` of `folder` into the trash of its file system: the home trash when it is on the home trash's
// device, else $topdir/.Trash/$uid (only a real, sticky .Trash folder) or $topdir/.Trash-$uid. The entry must
// still be `expected` before and after the move; one that changed is put back. Throws nothing.
FreedesktopOutcome trash_entry(const base::HeldFolder& folder, const std::string& name,
                               const base::FileIdentity& expected, const FreedesktopTrashOptions& options = {});

// The longest name, in bytes, the trash may give an entry so that its info file name still fits `name_max`.
std::size_t longest_trash_name(std::size_t name_max);

// The name tried on `attempt` (0: the name itself, then "stem.2.ext", ...), cut to `limit` bytes at a
// character boundary, the extension kept where it fits.
std::string trash_name_for(const std::string& name, int attempt, std::size_t limit);

// Path= of a .trashinfo: every byte but the unreserved characters and "/" as %XX.
std::string percent_encode_path(std::string_view path);

// The whole .trashinfo text for a path (absolute, or relative to the top folder) deleted at `when` (local time).
std::string trash_info_text(std::string_view path, std::time_t when);

} // namespace quillmere::trash

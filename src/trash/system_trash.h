#pragma once

#include "base/held_folder.h"
#include "trash/freedesktop_trash.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::trash {

struct TrashResult {
    std::vector<std::filesystem::path> moved;
    std::vector<std::filesystem::path> not_moved;
    // The paths of not_moved whose tool run timed out. The tool may have moved part of such a file
    // already, so callers must never remove one of them for good.
    std::vector<std::filesystem::path> timed_out;
    bool operator==(const TrashResult&) const = default;
};

// What became of one path.
enum class TrashOutcome {
    moved,
    refused,
    timed_out,
    changed,  // the entry was gone or no longer the file checked when the trash came to it: nothing moved
};
TrashOutcome outcome_of(const TrashResult& result, const std::filesystem::path& path);

// The reason callers give for a file whose trash run timed out.
inline constexpr const char* TRASH_TIMED_OUT_MESSAGE = "the system trash did not finish in time; the file was kept";

struct TrashOptions {
    std::optional<QString> platform_name{};             // "darwin", "win32", "linux"...; default: this system
    std::chrono::milliseconds tool_timeout{std::chrono::minutes(10)};
    FreedesktopTrashOptions freedesktop{};
};

// One file to trash: the folder that holds it, its name there, and what the check saw of it.
struct TrashItem {
    const base::HeldFolder* folder = nullptr;
    std::string name;
    base::FileIdentity expected;

    std::filesystem::path path() const { return folder->path_of(name); }
};

// Sends held entries to the system trash, one outcome per item in order. On Linux each goes into the
// freedesktop.org trash by renameat from its held folder; the desktop tools (one run for all) get only
// the items that trash cannot take, and only while their path still reaches the held entry. Throws nothing.
std::vector<TrashOutcome> move_items_to_trash(const std::vector<TrashItem>& items, const TrashOptions& options = {});

// Removes the entry for good while it is still the file checked; false when it changed or went meanwhile
// (then nothing is removed). Throws std::system_error when the folder refuses.
bool remove_item_for_good(const TrashItem& item);

// Sends local files to the system trash, as move_items_to_trash does for their folders reached by path.
// A path counts as moved only when it is gone afterwards; nothing here throws for a tool's failure.
TrashResult move_many_to_trash(const std::vector<std::filesystem::path>& paths, const TrashOptions& options = {});
bool move_to_trash(const std::filesystem::path& path, const TrashOptions& options = {});

// Removes one file (never a folder) for good; throws std::filesystem::filesystem_error.
void permanently_delete(const std::filesystem::path& path);

// One tool run: the program looked up on PATH and its arguments.
struct ToolCommand {
    QString program;
    QStringList arguments;
    bool operator==(const ToolCommand&) const = default;
};

// The macOS run: a fixed script that takes the paths as its arguments, so no path text
// ever becomes script text.
ToolCommand macos_trash_command(const std::vector<std::filesystem::path>& absolute_paths);
// The Linux runs, in the order they are tried: only for entries the freedesktop trash cannot take, only while their
// path still reaches the held entry, and never for a name whose info file could not be named.
ToolCommand gio_trash_command(const std::vector<std::filesystem::path>& absolute_paths);
ToolCommand trash_put_command(const std::vector<std::filesystem::path>& absolute_paths);

} // namespace quillmere::trash

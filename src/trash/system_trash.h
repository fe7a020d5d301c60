#pragma once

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
enum class TrashOutcome { moved, refused, timed_out };
TrashOutcome outcome_of(const TrashResult& result, const std::filesystem::path& path);

// The reason callers give for a file whose trash run timed out.
inline constexpr const char* TRASH_TIMED_OUT_MESSAGE = "the system trash did not finish in time; the file was kept";

struct TrashOptions {
    std::optional<QString> platform_name{};             // "darwin", "win32", "linux"...; default: this system
    std::chrono::milliseconds tool_timeout{std::chrono::minutes(10)};
};

// Sends local files to the system trash. A path counts as moved only when the tool
// succeeded and the path is gone afterwards; nothing here throws for a tool's failure.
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
// The Linux runs, in the order they are tried.
ToolCommand gio_trash_command(const std::vector<std::filesystem::path>& absolute_paths);
ToolCommand trash_put_command(const std::vector<std::filesystem::path>& absolute_paths);

} // namespace quillmere::trash

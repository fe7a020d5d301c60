#pragma once

// Where a tool's workers keep their runs and logs. Tests point them at a temporary folder; the application
// leaves both empty.

#include <filesystem>
#include <optional>

namespace quillmere::shell {

struct WorkerPlaces {
    std::optional<std::filesystem::path> database_path{};       // empty: app_state_db_path()
    std::optional<std::filesystem::path> observability_root{};  // empty: observability_dir()

    std::filesystem::path resolved_database_path() const;
    std::filesystem::path resolved_observability_root() const;
    bool operator==(const WorkerPlaces&) const = default;
};

} // namespace quillmere::shell

#pragma once

// Paths relative to a side's root, as results carry them, and the files that one scan found below a root.

#include "folder_sync/engine/scan/path_order.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::folder_sync {

// Paths inside results are relative to the side's root.
using RelativePaths = std::vector<std::filesystem::path>;

RelativePaths to_relative_paths(const std::vector<std::string>& posix_paths);

// Each path in POSIX form, first occurrence of each form only, in the order given.
RelativePaths unique_paths(const RelativePaths& paths);

// The files found below one root: the root and the relative POSIX paths in path order.
class RelativeFileMap {
public:
    RelativeFileMap() = default;
    RelativeFileMap(std::filesystem::path root, std::vector<std::string> sorted_paths)
        : root_(std::move(root)), paths_(std::move(sorted_paths)) {}

    const std::filesystem::path& root() const noexcept { return root_; }
    const std::vector<std::string>& paths() const noexcept { return paths_; }
    std::size_t size() const noexcept { return paths_.size(); }
    bool contains(std::string_view relative) const;
    std::filesystem::path full_path(std::string_view relative) const { return root_ / std::string(relative); }

private:
    std::filesystem::path root_;
    std::vector<std::string> paths_;
};

} // namespace quillmere::folder_sync

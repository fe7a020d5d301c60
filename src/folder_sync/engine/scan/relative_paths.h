#pragma once

// Paths relative to a side's root, as results carry them, and the files that one scan found below a root.

#include "folder_sync/engine/scan/path_order.h"

#include <cstdint>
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

// Relative POSIX paths kept in one block of text, so a scan of a large tree pays a few bytes per path beyond
// the text itself instead of a string object each. At most 4 GiB of text (std::length_error beyond).
class PathList {
public:
    void push_back(std::string_view path);
    void append(const PathList& other);
    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return {text_.data() + begin, ends_[i] - begin};
    }
    // Puts the paths into path order and gives back the room that growing left over.
    void sort_path_order();

private:
    std::string text_;
    std::vector<std::uint32_t> ends_;
};

RelativePaths to_relative_paths(const std::vector<std::string_view>& posix_paths);

// The files found below one root: the root and the relative POSIX paths in path order.
class RelativeFileMap {
public:
    RelativeFileMap() = default;
    RelativeFileMap(std::filesystem::path root, PathList sorted_paths)
        : root_(std::move(root)), paths_(std::move(sorted_paths)) {}

    const std::filesystem::path& root() const noexcept { return root_; }
    const PathList& paths() const noexcept { return paths_; }
    std::size_t size() const noexcept { return paths_.size(); }
    bool contains(std::string_view relative) const;
    std::filesystem::path full_path(std::string_view relative) const { return root_ / std::string(relative); }

private:
    std::filesystem::path root_;
    PathList paths_;
};

} // namespace quillmere::folder_sync

#pragma once

// Paths relative to a side's root, as results carry them, and the files that one scan found below a root.

#include "folder_sync/engine/scan/path_order.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>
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
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        std::string_view operator*() const noexcept { return (*list_)[i_]; }
        const_iterator& operator++() noexcept {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++i_;
            return before;
        }
        bool operator==(const const_iterator& other) const noexcept { return i_ == other.i_; }

    private:
        friend class PathList;
        const_iterator(const PathList* list, std::size_t i) : list_(list), i_(i) {}
        const PathList* list_ = nullptr;
        std::size_t i_ = 0;
    };
    using value_type = std::string_view;
    using iterator = const_iterator;

    PathList() = default;
    PathList(std::initializer_list<std::string_view> paths);

    void push_back(std::string_view path);
    // `folder` + '/' + `name`, or `name` alone below the root (folder ""), without a string made for it.
    void push_back_child(std::string_view folder, std::string_view name);
    void append(const PathList& other);
    // Takes the other list's blocks whole when this one is empty, which spares the copy.
    void append(PathList&& other);
    void reserve(std::size_t paths, std::size_t text_bytes);
    // The lists one after the other, made in one block of the exact size (the parts are let go).
    static PathList joined(std::vector<PathList>&& parts);
    void clear() noexcept;
    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return {text_.data() + begin, ends_[i] - begin};
    }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }
    // Puts the paths into path order and gives back the room that growing left over.
    void sort_path_order();

    // Same paths in the same order (the text and its ends say exactly that).
    bool operator==(const PathList&) const = default;

private:
    // Grows the blocks, doubling them at least, before more paths and text go in.
    void make_room(std::size_t paths, std::size_t text_bytes);

    std::string text_;
    std::vector<std::uint32_t> ends_;
};

RelativePaths to_relative_paths(const PathList& posix_paths);
// The two lists one after the other.
PathList concatenated(const PathList& first, const PathList& second);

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

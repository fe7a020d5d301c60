#include "folder_sync/engine/scan/relative_paths.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_set>

namespace quillmere::folder_sync {

RelativePaths to_relative_paths(const std::vector<std::string>& posix_paths) {
    RelativePaths paths;
    paths.reserve(posix_paths.size());
    for (const std::string& text : posix_paths) paths.emplace_back(text);
    return paths;
}

RelativePaths to_relative_paths(const std::vector<std::string_view>& posix_paths) {
    RelativePaths paths;
    paths.reserve(posix_paths.size());
    for (const std::string_view text : posix_paths) paths.emplace_back(text);
    return paths;
}

RelativePaths unique_paths(const RelativePaths& paths) {
    RelativePaths out;
    std::unordered_set<std::string> seen;
    for (const auto& path : paths) {
        std::string text = posix_text(path);
        if (!seen.insert(text).second) continue;
        out.emplace_back(std::move(text));
    }
    return out;
}

void PathList::push_back(std::string_view path) {
    if (text_.size() + path.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many paths for one scan");
    }
    text_.append(path);
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void PathList::append(const PathList& other) {
    if (text_.size() + other.text_.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many paths for one scan");
    }
    const auto offset = static_cast<std::uint32_t>(text_.size());
    text_.append(other.text_);
    for (const std::uint32_t end : other.ends_) ends_.push_back(offset + end);
}

void PathList::sort_path_order() {
    std::vector<std::uint32_t> order(size());
    std::iota(order.begin(), order.end(), 0U);
    const auto less = [this](std::uint32_t a, std::uint32_t b) { return path_order_less((*this)[a], (*this)[b]); };
    // A walk that found files in one folder level only is in path order already.
    if (!std::is_sorted(order.begin(), order.end(), less)) {
        std::sort(order.begin(), order.end(), less);
        PathList sorted;
        sorted.text_.reserve(text_.size());
        sorted.ends_.reserve(ends_.size());
        for (const std::uint32_t i : order) sorted.push_back((*this)[i]);
        *this = std::move(sorted);
    }
    text_.shrink_to_fit();
    ends_.shrink_to_fit();
}

bool RelativeFileMap::contains(std::string_view relative) const {
    std::size_t low = 0;
    std::size_t high = paths_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (path_order_less(paths_[middle], relative)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < paths_.size() && paths_[low] == relative;
}

} // namespace quillmere::folder_sync

/*
 * Stores many relative paths as one text buffer plus an array of 32-bit end offsets, and converts
 * such lists to filesystem paths. A path begins where the one before it ends, so text and ends
 * have to grow together. The methods that add paths first check that the text stays within 32
 * bits, then make room, then write. Sorting rebuilds the list in path order, and the lookup in
 * RelativeFileMap is a binary search that gives right answers only on a list in that order.
 */
#include "folder_sync/engine/scan/relative_paths.h"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace quillmere::folder_sync {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Asks for huge pages on the whole 2 MiB pages of a buffer not written yet, so that filling it costs a fault per
// 2 MiB instead of one per 4 KiB: the lists of a large tree are megabytes, and faults are dear on virtual
// machines. Only advice: where huge pages are off, nothing changes.
void advise_huge_pages(const void* buffer, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    // Below 4 MiB a buffer may contain no whole aligned 2 MiB page, depending on where it starts.
    if (bytes < 2 * HUGE_PAGE) return;
    // The start is rounded up and the end down, so that the advice covers only pages lying wholly
    // inside the buffer. A 6 MiB buffer starting at 3 MiB ends at 9 MiB, and the range from 4 to 8
    // MiB is advised.
    const auto begin = (reinterpret_cast<std::uintptr_t>(buffer) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + bytes) & ~(HUGE_PAGE - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)bytes;
#endif
}

} // namespace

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
        // The set takes a copy, which leaves the text whole for the move below.
        if (!seen.insert(text).second) continue;
        out.emplace_back(std::move(text));
    }
    return out;
}

RelativePaths to_relative_paths(const PathList& posix_paths) {
    RelativePaths paths;
    paths.reserve(posix_paths.size());
    for (const std::string_view text : posix_paths) paths.emplace_back(text);
    return paths;
}

PathList concatenated(const PathList& first, const PathList& second) {
    PathList all = first;
    all.append(second);
    return all;
}

PathList::PathList(std::initializer_list<std::string_view> paths) {
    for (const std::string_view path : paths) push_back(path);
}

void PathList::reserve(std::size_t paths, std::size_t text_bytes) {
    if (paths > ends_.capacity()) {
        // The new block gets its advice while still untouched, and the old content is copied in
        // afterwards. Calling reserve on the member itself would copy first and fault the pages in
        // before the advice.
        std::vector<std::uint32_t> ends;
        ends.reserve(paths);
        advise_huge_pages(ends.data(), ends.capacity() * sizeof(std::uint32_t));
        ends.assign(ends_.begin(), ends_.end());
        ends_.swap(ends);
    }
    if (text_bytes > text_.capacity()) {
        std::string text;
        text.reserve(text_bytes);
        advise_huge_pages(text.data(), text.capacity());
        text.append(text_);
        text_.swap(text);
    }
}

void PathList::make_room(std::size_t paths, std::size_t text_bytes) {
    const std::size_t want_paths = ends_.size() + paths;
    const std::size_t want_bytes = text_.size() + text_bytes;
    if (want_paths > ends_.capacity() || want_bytes > text_.capacity()) {
        // Each block grows on its own; one that still fits is passed its present capacity, which
        // reserve leaves alone. With a capacity of 100, a need of 101 gives 200 and a need of 500
        // gives 500. Doubling keeps the copying cheap over many single additions.
        reserve(want_paths > ends_.capacity() ? std::max(want_paths, 2 * ends_.capacity()) : ends_.capacity(),
                want_bytes > text_.capacity() ? std::max(want_bytes, 2 * text_.capacity()) : text_.capacity());
    }
}

PathList PathList::joined(std::vector<PathList>&& parts) {
    // A single part is moved out whole, without a copy, and an empty list takes its place.
    if (parts.size() == 1) return std::exchange(parts.front(), PathList());
    std::size_t paths = 0;
    std::size_t bytes = 0;
    for (const PathList& part : parts) {
        paths += part.size();
        bytes += part.text_.size();
    }
    // Checked on the sum before the big block is allocated.
    if (bytes > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many paths for one scan");
    PathList all;
    all.reserve(paths, bytes);
    for (PathList& part : parts) {
        all.append(part);
        part = PathList();
    }
    return all;
}

void PathList::clear() noexcept {
    text_.clear();
    ends_.clear();
}

void PathList::append(PathList&& other) {
    if (empty()) {
        *this = std::move(other);
        // A moved-from string has an unspecified value, so clearing brings text and ends back in
        // step.
        other.clear();
        return;
    }
    // Here the other list is copied and keeps its paths.
    append(static_cast<const PathList&>(other));
}

void PathList::push_back(std::string_view path) {
    // The ends are 32-bit, so a longer text would wrap them. The check comes before any change,
    // and a throw leaves the list as it was.
    if (text_.size() + path.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many paths for one scan");
    }
    make_room(1, path.size());
    text_.append(path);
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void PathList::push_back_child(std::string_view folder, std::string_view name) {
    // The slash is counted only below a named folder: "a/b" and "c" add 3 + 1 + 1 = 5 bytes, ""
    // and "c" add 1.
    const std::size_t added = folder.empty() ? name.size() : folder.size() + 1 + name.size();
    if (text_.size() + added > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many paths for one scan");
    }
    make_room(1, added);
    if (!folder.empty()) (text_ += folder) += '/';
    text_ += name;
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void PathList::append(const PathList& other) {
    if (text_.size() + other.text_.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many paths for one scan");
    }
    make_room(other.size(), other.text_.size());
    // Taken before the text grows, because the other list's ends count from its own start. After
    // "ab" and "c" (ends 2, 3), an appended "xyz" with end 3 gets the end 6.
    const auto offset = static_cast<std::uint32_t>(text_.size());
    text_.append(other.text_);
    for (const std::uint32_t end : other.ends_) ends_.push_back(offset + end);
}

void PathList::sort_path_order() {
    // Positions are sorted instead of the text, so the views being compared stay valid until the
    // new list is built.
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
    // Paths before low sort below the wanted one, and those from high on do not. For "c" in a, c,
    // e: the middle 1 sets high to 1, then the middle 0 sets low to 1, and position 1 is compared.
    // If every path sorts below, low ends at the size and the answer is false.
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

/*
 * Compares relative paths byte by byte with "/" lowest, which keeps a folder's files next to each
 * other, and joins a root to a relative path.
 */
#include "folder_sync/engine/scan/path_order.h"

#include <algorithm>

namespace quillmere::folder_sync {

bool path_order_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Plain char may be signed, which would put bytes from 0x80 up before ASCII; unsigned
        // bytes of UTF-8 sort by code point.
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca == cb) continue;
        if (ca == '/') return true;
        if (cb == '/') return false;
        return ca < cb;
    }
    // One path is the start of the other, or they are equal: the shorter goes first.
    return a.size() < b.size();
}

void sort_path_order(std::vector<std::string>& posix_paths) {
    std::sort(posix_paths.begin(), posix_paths.end(),
              [](const std::string& a, const std::string& b) { return path_order_less(a, b); });
}

namespace detail {

std::string join_path(const std::string& root, std::string_view relative) {
    std::string full;
    full.reserve(root.size() + 1 + relative.size());
    full = root;
    // A root of "/" gets no second slash, and an empty root none at all.
    if (!full.empty() && full.back() != '/') full += '/';
    full.append(relative);
    return full;
}

} // namespace detail

} // namespace quillmere::folder_sync

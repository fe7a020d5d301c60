#include "folder_sync/engine/scan/relative_paths.h"

#include <algorithm>
#include <unordered_set>

namespace quillmere::folder_sync {

RelativePaths to_relative_paths(const std::vector<std::string>& posix_paths) {
    RelativePaths paths;
    paths.reserve(posix_paths.size());
    for (const std::string& text : posix_paths) paths.emplace_back(text);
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

bool RelativeFileMap::contains(std::string_view relative) const {
    const auto it = std::lower_bound(paths_.begin(), paths_.end(), relative,
                                     [](const std::string& a, std::string_view b) { return path_order_less(a, b); });
    return it != paths_.end() && *it == relative;
}

} // namespace quillmere::folder_sync

#include "folder_sync/engine/scan/path_order.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace quillmere::folder_sync {

std::string posix_text(const fs::path& path) {
    const std::string& raw = path.native();
    std::string out = !raw.empty() && raw.front() == '/' ? std::string("/") : std::string();
    std::size_t start = 0;
    while (start <= raw.size()) {
        std::size_t end = raw.find('/', start);
        if (end == std::string::npos) end = raw.size();
        const std::string_view part(raw.data() + start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty() && out != "/") out += '/';
            out.append(part);
        }
        start = end + 1;
    }
    return out.empty() ? std::string(".") : out;
}

QString posix_qstring(const fs::path& path) { return QString::fromStdString(posix_text(path)); }

bool path_order_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca == cb) continue;
        if (ca == '/') return true;
        if (cb == '/') return false;
        return ca < cb;
    }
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
    if (!full.empty() && full.back() != '/') full += '/';
    full.append(relative);
    return full;
}

} // namespace detail

} // namespace quillmere::folder_sync

#include "base/paths.h"

#include "base/form_input.h"

#include <string_view>

namespace quillmere::base {

std::string posix_text(const std::filesystem::path& path) {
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

QString posix_qstring(const std::filesystem::path& path) { return QString::fromStdString(posix_text(path)); }

std::filesystem::path absolute_path(const QString& text) {
    std::filesystem::path path = to_path(expand_home(text));
    if (path.is_relative()) path = std::filesystem::current_path() / path;
    path = path.lexically_normal();
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();  // "/a/b/" -> "/a/b"
    return path;
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

} // namespace quillmere::base

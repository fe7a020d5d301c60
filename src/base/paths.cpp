#include "base/paths.h"

#include <QDir>

namespace quillmere::base {

std::filesystem::path absolute_path(const QString& text) {
    QString expanded = text;
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/"))) {
        expanded = QDir::homePath() + expanded.mid(1);
    }
    std::filesystem::path path = to_path(expanded);
    if (path.is_relative()) path = std::filesystem::current_path() / path;
    path = path.lexically_normal();
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();  // "/a/b/" -> "/a/b"
    return path;
}

} // namespace quillmere::base

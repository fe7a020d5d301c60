#pragma once

#include <QString>

#include <filesystem>
#include <string>

namespace quillmere::base {

// Conversions between Qt text and file-system paths (UTF-8 on POSIX).
inline std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdString());
}
inline QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// The POSIX text of a path, as paths are stored and logged: components joined by "/", empty and "."
// components dropped (so "a//b/./c/" is "a/b/c"), a leading "/" kept, "." when nothing is left.
// ".." components stay: this is text, not resolution.
std::string posix_text(const std::filesystem::path& path);
QString posix_qstring(const std::filesystem::path& path);

// True when `path` is `root` or lies below it, compared component by component (so "/a/bc" is not below
// "/a/b"); a trailing separator of the root does not count, and an empty root holds everything. Pure text: resolve both first where links matter.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Expands a leading "~" and makes the path absolute against the working folder,
// without resolving links and without touching the disk.
std::filesystem::path absolute_path(const QString& text);

} // namespace quillmere::base

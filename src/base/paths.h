#pragma once

#include <QString>

#include <filesystem>

namespace quillmere::base {

// Conversions between Qt text and file-system paths (UTF-8 on POSIX).
inline std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdString());
}
inline QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Expands a leading "~" and makes the path absolute against the working folder,
// without resolving links and without touching the disk.
std::filesystem::path absolute_path(const QString& text);

} // namespace quillmere::base

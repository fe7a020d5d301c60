#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace quillmere::storage {

// The built-in exclude list, in the order folder sync puts it in front of the custom patterns.
inline constexpr std::array<const char*, 10> DEFAULT_EXCLUDE_PATTERNS = {
    ".DS_Store", "._*", ".Trash/", ".Trashes/", ".Spotlight-V100/", ".fseventsd/", "TemporaryItems/",
    "Thumbs.db", "desktop.ini", "$RECYCLE.BIN/",
};

// Trimmed, "\" read as "/", leading "/" and "./" removed.
QString clean_exclude_pattern(const QString& pattern);

// The one exclude rule of folder sync and every cloud tree, always case-sensitive. The relative path is POSIX
// text below a root ("a/b.txt"). A pattern holding "/" is matched against the whole path (with "*" and "?"
// crossing "/") and excludes everything below a folder it matches; "name/" excludes every file or folder
// named exactly so at any depth; any other pattern is a wildcard matched against each component.
bool path_matches_pattern(const QString& relative_path, const QString& pattern);

// True when any pattern matches.
bool is_excluded_path(const QString& relative_path, const QStringList& patterns);

} // namespace quillmere::storage

/*
 * Decides whether a relative path is excluded by wildcard patterns. Both public checks clean the
 * pattern, break the path into components and pass the two to matches(), which picks one of three
 * comparisons from where the pattern has a slash. is_excluded_path prepares the path once for the
 * whole list and stops at the first match, so no later pattern can include a path again. Nothing
 * is stored between calls.
 */
#include "storage/exclude_rules.h"

#include "base/glob.h"

namespace quillmere::storage {

namespace {

QStringList path_components(const QString& relative_path) {
    QStringList parts = relative_path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts;
}

bool matches(const QString& pattern, const QString& components, const QStringList& parts) {
    const bool directory_pattern = pattern.endsWith(QLatin1Char('/'));
    QString bare = pattern;
    while (bare.endsWith(QLatin1Char('/'))) bare.chop(1);
    if (bare.isEmpty()) return false;

    if (bare.contains(QLatin1Char('/'))) {
        // A literal comparison comes first: "a/b" excludes "a/b/c.txt" without the wildcard
        // matcher.
        if (components.startsWith(bare + QLatin1Char('/'))) return true;
        // The path itself or any folder above it: the walks never enter an excluded folder, so a file
        // listed without its folders must be excluded by that folder's match too.
        QString prefix;
        for (const QString& part : parts) {
            if (!prefix.isEmpty()) prefix += QLatin1Char('/');
            prefix += part;
            if (base::glob_match(bare, prefix)) return true;
        }
        return false;
    }
    if (directory_pattern) return parts.contains(bare);
    for (const QString& part : parts) {
        if (base::glob_match(bare, part)) return true;
    }
    return false;
}

} // namespace

// The order of steps matters: backslashes are converted first, so that "\build\" loses its leading
// slash too and ends as "build/".
QString clean_exclude_pattern(const QString& pattern) {
    QString cleaned = pattern.trimmed();
    cleaned.replace(QLatin1Char('\\'), QLatin1Char('/'));
    qsizetype slashes = 0;
    while (slashes < cleaned.size() && cleaned.at(slashes) == QLatin1Char('/')) ++slashes;
    cleaned.remove(0, slashes);
    while (cleaned.startsWith(QLatin1String("./"))) cleaned.remove(0, 2);
    return cleaned;
}

bool path_matches_pattern(const QString& relative_path, const QString& pattern) {
    const QString cleaned = clean_exclude_pattern(pattern);
    if (cleaned.isEmpty()) return false;
    const QStringList parts = path_components(relative_path);
    return matches(cleaned, parts.join(QLatin1Char('/')), parts);
}

bool is_excluded_path(const QString& relative_path, const QStringList& patterns) {
    if (patterns.isEmpty()) return false;
    const QStringList parts = path_components(relative_path);
    const QString text = parts.join(QLatin1Char('/'));
    for (const QString& pattern : patterns) {
        const QString cleaned = clean_exclude_pattern(pattern);
        if (!cleaned.isEmpty() && matches(cleaned, text, parts)) return true;
    }
    return false;
}

} // namespace quillmere::storage

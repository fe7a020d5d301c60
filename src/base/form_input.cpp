/*
 * Strict readers for typed text: unusable numbers give an empty result instead of a guess. The
 * size hint builds on the whole-number parser, so both agree on what counts as a number.
 */
#include "base/form_input.h"

#include "base/number_format.h"
#include "base/text.h"

#include <QDir>

namespace quillmere::base {

QString expand_home(const QString& text) {
    // mid(1) keeps the slash, so "~/x" becomes the home path plus "/x"; "~other/x" is left alone.
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))) return QDir::homePath() + text.mid(1);
    return text;
}

std::optional<std::int64_t> parse_whole_number(const QString& text) {
    const bool signed_text = !text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'));
    const qsizetype start = signed_text ? 1 : 0;
    // A sign alone has no digits and is refused.
    if (start >= text.size()) return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        // QString::toLongLong alone would take blanks around the digits.
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9')) return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    // Only digits remain here, so this catches overflow, such as 9223372036854775808.
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

QStringList parse_multiline_values(const QString& text) {
    QStringList values;
    for (const QString& line : split_lines(text)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) values << trimmed;
    }
    return values;
}

QString format_min_size_hint(const QString& text) {
    // Trimmed first because the parser refuses blanks.
    const std::optional<std::int64_t> bytes = parse_whole_number(text.trimmed());
    if (!bytes || *bytes <= 0) return {};
    return QLatin1Char('(') + format_bytes(*bytes, {.decimal = true}) + QLatin1Char(')');
}

} // namespace quillmere::base

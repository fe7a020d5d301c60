/*
 * Escapes text for URLs, form bodies and Drive searches. Form fields and path segments share one
 * encoder that works on UTF-8 bytes, differing in the characters kept and in how a blank is
 * written; a search literal has its own backslash escapes.
 */
#include "storage/google_drive/query.h"

#include <QByteArray>

#include <cstring>

namespace quillmere::storage::google_drive {
namespace {

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

QString percent_encode(const QString& text, const char* keep, bool blank_as_plus) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // strchr also finds the terminating zero of keep, so a zero byte is ruled out first and
        // becomes %00.
        if (is_alnum(c) || (c != '\0' && std::strchr(keep, c))) {
            out += QLatin1Char(c);
        } else if (c == ' ' && blank_as_plus) {
            out += QLatin1Char('+');
        } else {
            // Unsigned, or a byte above 0x7F could give a negative index: é is C3 A9 and gives
            // %C3%A9.
            const auto byte = static_cast<unsigned char>(c);
            out += QLatin1Char('%');
            out += QLatin1Char(HEX[byte >> 4]);
            out += QLatin1Char(HEX[byte & 0x0F]);
        }
    }
    return out;
}

} // namespace

QString form_encode(const QueryParams& params) {
    QString out;
    for (const auto& [name, value] : params) {
        if (!out.isEmpty()) out += QLatin1Char('&');
        out += percent_encode(name, "_.-~", true) + QLatin1Char('=') + percent_encode(value, "_.-~", true);
    }
    return out;
}

QString encode_path_segment(const QString& id) { return percent_encode(id, "-_~", false); }

QString q_literal(const QString& text) {
    QString escaped = text;
    // Doubling last would double the backslash put before a quote, and that quote would then end
    // the literal.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

} // namespace quillmere::storage::google_drive

/*
 * Splits text into lines and decodes UTF-8 without accepting errors.
 */
#include "base/text.h"

#include <QStringDecoder>

namespace quillmere::base {

namespace {

bool is_line_break(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x1c || c == 0x1d || c == 0x1e ||
           c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

QStringList split_lines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!is_line_break(c)) continue;
        // For "a\r\n\nb" this appends "a", skips the LF of the pair, appends an empty line for the
        // second LF, and the tail below adds "b".
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.append(text.mid(start));
    return lines;
}

std::optional<QString> decode_utf8_strict(QByteArrayView bytes, InitialBom bom) {
    // Stateless, so that a sequence cut off at the end counts as an error instead of waiting for more input.
    QStringConverter::Flags flags = QStringConverter::Flag::Stateless;
    if (bom == InitialBom::keep) flags |= QStringConverter::Flag::ConvertInitialBom;
    QStringDecoder decoder(QStringDecoder::Utf8, flags);
    // decode() does its work when its result becomes a QString, so hasError() is meaningful only
    // after this conversion.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace quillmere::base

#pragma once

// Line splitting and strict UTF-8 decoding shared by every reader of text files.

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmere::base {

// Lines of a text split at every line break: LF, CR, CR LF (one break), VT, FF, FS, GS, RS, NEL, LS and PS.
// A break at the very end adds no empty last line; empty lines between breaks are kept.
QStringList split_lines(const QString& text);

// What a byte-order mark at the start of the bytes becomes.
enum class InitialBom {
    keep,  // the character U+FEFF at the start of the text
    skip,  // dropped, as editors that write one expect
};

// The bytes as UTF-8 text; std::nullopt when they are not valid UTF-8, including a sequence cut off at the end.
std::optional<QString> decode_utf8_strict(QByteArrayView bytes, InitialBom bom = InitialBom::keep);

} // namespace quillmere::base

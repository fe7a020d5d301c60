#pragma once

// Reading what a person typed into a form's fields, the same way in every tool.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quillmere::base {

// A leading "~" (alone or before "/") becomes the home folder; anything else is returned as it is.
QString expand_home(const QString& text);

// Decimal digits with an optional sign and nothing else (no blanks, no group separators); none for any
// other text and for a value beyond 64 bits.
std::optional<std::int64_t> parse_whole_number(const QString& text);

// The lines of a multi-line field (exclude patterns, exclude files), split at every kind of line break,
// trimmed, empty ones dropped, order kept.
QStringList parse_multiline_values(const QString& text);

// The hint beside a minimum-size field, in powers of 1000 so it reads like the number typed: "(1 MB)",
// "(1.5 KB)", "(999 bytes)"; empty for text the scan would refuse as a size (not a whole number above zero).
QString format_min_size_hint(const QString& text);

} // namespace quillmere::base

#pragma once

// Reading what a person typed into a form's fields, the same way in every tool.

#include <QString>

#include <cstdint>
#include <optional>

namespace quillmere::base {

// A leading "~" (alone or before "/") becomes the home folder; anything else is returned as it is.
QString expand_home(const QString& text);

// Decimal digits with an optional sign and nothing else (no blanks, no group separators); none for any
// other text and for a value beyond 64 bits.
std::optional<std::int64_t> parse_whole_number(const QString& text);

} // namespace quillmere::base

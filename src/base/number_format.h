#pragma once

#include <QString>

#include <cstdint>

namespace quillmere::base {

// "1,234,567" whatever the locale.
QString group_digits(std::int64_t value);

} // namespace quillmere::base

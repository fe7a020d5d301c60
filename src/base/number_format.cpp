#include "base/number_format.h"

namespace quillmere::base {

QString group_digits(std::int64_t value) {
    const bool negative = value < 0;
    // Work on the unsigned magnitude so the smallest value does not overflow.
    auto magnitude = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    QString digits = QString::number(magnitude);
    for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

} // namespace quillmere::base

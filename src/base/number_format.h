#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace quillmere::base {

// "1,234,567" whatever the locale.
QString group_digits(std::int64_t value);

// How a scaled figure shows its fraction once it is counted in a unit above the first.
enum class ScaledDecimals {
    below_hundred, // one decimal below 100 when not whole, else none: "1.5 KB", "1 KB", "146 KB"
    one,           // always one: "1.0 KB", "976.6 KB"
};

struct ScaledFormat {
    std::int64_t step = 1024;
    std::span<const char* const> units; // the first is the unit of a value below `step`
    const char* separator = " ";              // between the number and its unit
    ScaledDecimals decimals = ScaledDecimals::below_hundred;
    bool group_first_unit = false; // thousands separators on a value below `step` ("1,023 B")
};

// The value divided by `step` while it is at least `step` and a larger unit exists. The shown number is the
// exact quotient rounded half to even, so 1536/1024 is "1.5", 1250/1000 "1.2" and 1050/1000 "1.0". A value
// below `step`, negative ones too, is written whole in the first unit.
QString format_scaled(std::int64_t value, const ScaledFormat& format);

struct ByteFormat {
    bool decimal = false; // steps of 1000 through "bytes", "KB", ... instead of 1024 through "B", "KB", ...
    ScaledDecimals decimals = ScaledDecimals::below_hundred;
    bool group_bytes = false;
};

// A byte count through KB, MB, GB, TB up to PB: "1023 B", "1.5 KB", "977 KB", "2048 PB" by default.
QString format_bytes(std::int64_t bytes, const ByteFormat& format = {});

} // namespace quillmere::base

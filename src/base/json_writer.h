#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillmere::base {

// Text layout of written JSON. The defaults give one line with ", " and ": "
// separators and every character outside ASCII as a \uXXXX escape.
struct JsonStyle {
    bool sort_keys = false;          // sort object members by key (code point order) at every level
    std::optional<int> indent;       // pretty print with this many blanks; members end lines with ","
    bool compact = false;            // "," and ":" without blanks (ignored when indented)
    bool ensure_ascii = true;        // \uXXXX (lower-case hex, surrogate pairs) outside printable ASCII
};

// Member order is kept as given unless sort_keys is set. No line break is added at the end.
std::string write_json(const nlohmann::ordered_json& value, const JsonStyle& style = {});
std::string write_json(const nlohmann::json& value, const JsonStyle& style = {});

// Escaped JSON string literal (with quotes) of UTF-8 text; invalid UTF-8 becomes U+FFFD.
std::string json_quote(std::string_view utf8, bool ensure_ascii = true);

} // namespace quillmere::base

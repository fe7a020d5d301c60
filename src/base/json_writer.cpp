/*
 * Turns nlohmann JSON values into text in the layout a JsonStyle asks for. Both write_json
 * overloads run the same recursive writer, which appends to one output string, so the two object
 * types follow identical layout rules. Keys and string values share one quoting routine that
 * decodes UTF-8 to code points and writes each back raw or escaped; json_quote offers that routine
 * alone. Floats take their own path because of the non-finite values.
 */
#include "base/json_writer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace quillmere::base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes only the low 16 bits, so a code point above U+FFFF must first be split into a surrogate
// pair by the caller.
void append_u_escape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xf];
    out += kHex[(unit >> 8) & 0xf];
    out += kHex[(unit >> 4) & 0xf];
    out += kHex[unit & 0xf];
}

// Decodes one UTF-8 sequence at text[i]; returns U+FFFD and advances one byte when invalid.
std::uint32_t decode_utf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    int extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; return c; }
    if ((c & 0xe0) == 0xc0) { extra = 1; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { extra = 2; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { extra = 3; cp = c & 0x07; }
    else { ++i; return 0xfffd; }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text stops here before anything past it is read.
    if (i + extra >= text.size()) { ++i; return 0xfffd; }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char cc = byte(i + k);
        // Skipping just the lead byte lets the byte that broke the sequence start a character of
        // its own: E2 41 42 gives U+FFFD, then A and B.
        if ((cc & 0xc0) != 0x80) { ++i; return 0xfffd; }
        cp = (cp << 6) | (cc & 0x3f);
    }
    // The smallest code point that needs each count of extra bytes. Anything lower is an overlong
    // form: C0 AF decodes to 0x2f, below 0x80, and is refused.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) { ++i; return 0xfffd; }
    i += extra + 1;
    return cp;
}

// Relies on decode_utf8 having ruled out surrogates and values above 0x10ffff. U+00E9 takes the
// two-byte branch and becomes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

void append_quoted(std::string& out, std::string_view text, bool ensure_ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Moves i forward by at least one byte even on invalid input, which is what ends this
        // loop.
        const std::uint32_t cp = decode_utf8(text, i);
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
        }
        // Control characters are escaped in either mode, as JSON forbids them raw; DEL (0x7f) is
        // escaped only with ensure_ascii.
        if (cp < 0x20 || (ensure_ascii && cp >= 0x7f)) {
            if (cp >= 0x10000) {
                // U+1F600 leaves v = 0xf600, whose high bits give d83d and whose low ten bits give
                // de00.
                const std::uint32_t v = cp - 0x10000;
                append_u_escape(out, 0xd800 + (v >> 10));
                append_u_escape(out, 0xdc00 + (v & 0x3ff));
            } else {
                append_u_escape(out, cp);
            }
        } else {
            append_utf8(out, cp);
        }
    }
    out += '"';
}

template <typename Json>
class Writer {
public:
    Writer(const JsonStyle& style, std::string& out) : style_(style), out_(out) {}

    // Recurses once per nesting level, so stack use grows with the depth of the value. depth
    // counts the containers around the value and matters only when indenting.
    void write(const Json& value, int depth) {
        if (value.is_object()) {
            write_object(value, depth);
        } else if (value.is_array()) {
            write_array(value, depth);
        } else if (value.is_string()) {
            append_quoted(out_, value.template get_ref<const std::string&>(), style_.ensure_ascii);
        } else if (value.is_number_float()) {
            write_float(value.template get<double>());
        } else {
            out_ += value.dump();  // null, booleans, integers
        }
    }

private:
    void write_float(double number) {
        // Non-finite values have no JSON form: they are written as the bare words NaN, Infinity and -Infinity,
        // which the readers of these files accept.
        if (number != number) { out_ += "NaN"; return; }
        if (number == std::numeric_limits<double>::infinity()) { out_ += "Infinity"; return; }
        if (number == -std::numeric_limits<double>::infinity()) { out_ += "-Infinity"; return; }
        // Going through the library keeps a whole float recognisable as one: 1.0 is written "1.0",
        // not "1".
        out_ += Json(number).dump();
    }

    // Call only when indent is set, since the optional is dereferenced unchecked. An indent of 2
    // at depth 3 gives 6 blanks; an indent of 0 still breaks the line.
    void newline(int depth) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(*style_.indent * depth), ' ');
    }

    const char* item_separator() const {
        if (style_.indent) return ",";
        return style_.compact ? "," : ", ";
    }
    const char* key_separator() const { return (style_.compact && !style_.indent) ? ":" : ": "; }

    void write_object(const Json& value, int depth) {
        if (value.empty()) { out_ += "{}"; return; }
        // Pointers into value let the members be reordered without copying any subtree; they hold
        // as long as value is not modified.
        std::vector<std::pair<const std::string*, const Json*>> members;
        for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
        if (style_.sort_keys) {
            // std::string compares bytes as unsigned, and for UTF-8 that is the same as code point
            // order.
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& a, const auto& b) { return *a.first < *b.first; });
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first) out_ += item_separator();
            first = false;
            if (style_.indent) newline(depth + 1);
            append_quoted(out_, *key, style_.ensure_ascii);
            out_ += key_separator();
            write(*member, depth + 1);
        }
        // The closing brace goes back to the depth of the object itself, one level left of its
        // members.
        if (style_.indent) newline(depth);
        out_ += '}';
    }

    void write_array(const Json& value, int depth) {
        if (value.empty()) { out_ += "[]"; return; }
        out_ += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out_ += item_separator();
            first = false;
            if (style_.indent) newline(depth + 1);
            write(item, depth + 1);
        }
        if (style_.indent) newline(depth);
        out_ += ']';
    }

    // Held by reference, so the style and the output string must outlive the writer.
    const JsonStyle& style_;
    std::string& out_;
};

} // namespace

std::string write_json(const nlohmann::ordered_json& value, const JsonStyle& style) {
    std::string out;
    Writer<nlohmann::ordered_json>(style, out).write(value, 0);
    return out;
}

// This type already iterates its keys in sorted order, so sort_keys makes no difference here,
// unlike for ordered_json.
std::string write_json(const nlohmann::json& value, const JsonStyle& style) {
    std::string out;
    Writer<nlohmann::json>(style, out).write(value, 0);
    return out;
}

std::string json_quote(std::string_view utf8, bool ensure_ascii) {
    std::string out;
    append_quoted(out, utf8, ensure_ascii);
    return out;
}

} // namespace quillmere::base

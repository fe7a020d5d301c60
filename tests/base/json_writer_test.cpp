/*
 * Compares the exact text produced by write_json and json_quote with expected strings. One fixed
 * value goes through a parameterised suite, once for each style, while quoting, number spelling
 * and empty containers are tested by direct calls. Values are ordered_json, which keeps insertion
 * order, so given order and sorted order give different text.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

using quillmere::base::JsonStyle;
using quillmere::base::write_json;
using ojson = nlohmann::ordered_json;

namespace {

struct LayoutCase {
    // Becomes the test name's suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    JsonStyle style;
    const char* expected;
};

class JsonLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(JsonLayout, WritesTheLayout) {
    ojson value = ojson::object();
    // Keys go in out of alphabetical order here and in the nested object, so sorting must reach
    // both levels.
    value["b"] = 1;
    value["a"] = ojson::array({true, nullptr, 2.5});
    value["c"] = ojson::object({{"z", "x"}, {"y", ojson::object()}});
    EXPECT_EQ(write_json(value, GetParam().style), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, JsonLayout,
    ::testing::Values(
        LayoutCase{"given_order", {}, R"({"b": 1, "a": [true, null, 2.5], "c": {"z": "x", "y": {}}})"},
        LayoutCase{"sorted", {.sort_keys = true}, R"({"a": [true, null, 2.5], "b": 1, "c": {"y": {}, "z": "x"}})"},
        LayoutCase{"compact", {.compact = true}, R"({"b":1,"a":[true,null,2.5],"c":{"z":"x","y":{}}})"},
        LayoutCase{"indent_sorted", {.sort_keys = true, .indent = 2},
                   "{\n  \"a\": [\n    true,\n    null,\n    2.5\n  ],\n  \"b\": 1,\n  \"c\": {\n"
                   "    \"y\": {},\n    \"z\": \"x\"\n  }\n}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Short escapes for quote, backslash and the common controls, \u00XX for the other controls and DEL, \uXXXX
// (surrogate pairs above the BMP) for everything outside ASCII, U+FFFD for each invalid byte.
TEST(JsonWriter, EscapesControlsAndNonAsciiAsUnicodeEscapes) {
    // The surrogate case is U+1F600: less 0x10000 it is 0xF600, whose upper ten bits give d83d and
    // lower ten de00.
    const struct {
        std::string input;
        bool ascii;
        std::string expected;
    } cases[] = {
        {"caf\xc3\xa9", true, R"("caf\u00e9")"},
        {"caf\xc3\xa9", false, "\"caf\xc3\xa9\""},
        {"\xf0\x9f\x98\x80", true, R"("\ud83d\ude00")"},
        {"a\"b\\c", true, R"("a\"b\\c")"},
        {"line\nnext\ttab\r\x01", true, R"("line\nnext\ttab\r\u0001")"},
        {"\x7f", true, R"("\u007f")"},
        {"bad\xff", true, R"("bad\ufffd")"},
        {"cut\xe2\x82", true, R"("cut\ufffd\ufffd")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quillmere::base::json_quote(c.input, c.ascii), c.expected) << c.input;
    }
}

TEST(JsonWriter, NumbersAndEmptyContainers) {
    // 1.0 is a double and keeps its fraction, while the integer -3 gets none.
    ojson value = ojson::array({1.0, -3, 0.1, ojson::array(), ojson::object()});
    EXPECT_EQ(write_json(value), "[1.0, -3, 0.1, [], {}]");
    const double inf = std::numeric_limits<double>::infinity();
    // Standard JSON has no such literals, so a strict parser rejects this output.
    EXPECT_EQ(write_json(ojson::array({std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300})),
              "[NaN, Infinity, -Infinity, 1e+300]");
    // Indentation adds no line break inside an empty array.
    EXPECT_EQ(write_json(ojson::array(), {.indent = 2}), "[]");
}

} // namespace

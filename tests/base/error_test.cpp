/*
 * Tests the text made from an exception: a fixed heading, the place of the throw for a
 * TracedError, and a last line with type and message.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace quillmere::demo {
class SampleError : public TracedError {
public:
    using TracedError::TracedError;
};
} // namespace quillmere::demo

// External linkage: backtraces name only exported functions.
[[gnu::noinline]] void throw_sample() { throw quillmere::demo::SampleError("it broke"); }

namespace {

TEST(TracedError, CapturesWhereItWasThrown) {
    try {
        throw_sample();
    } catch (const std::exception& e) {
        const std::string text = quillmere::format_traceback(e);
        EXPECT_EQ(text.rfind("Traceback (most recent call last):\n", 0), 0u);
        EXPECT_NE(text.find("throw_sample"), std::string::npos) << text;
        // Takes the text after the last line break; the type appears there without its namespace.
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), "SampleError: it broke");
    }
}

TEST(TracedError, PlainExceptionsGiveTypeAndText) {
    const std::string text = quillmere::format_traceback(std::make_exception_ptr(std::out_of_range("index 3")));
    EXPECT_EQ(text, "Traceback (most recent call last):\nout_of_range: index 3");
    // A thrown int offers no message, so a fixed text stands in for type and message.
    EXPECT_EQ(quillmere::format_traceback(std::make_exception_ptr(42)),
              "Traceback (most recent call last):\nunknown exception");
}

} // namespace

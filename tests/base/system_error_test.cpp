/*
 * Checks that throw_errno builds a std::system_error with the right code, category and message.
 * Each case is a small function that throws, and caught() runs it and hands the exception back for
 * comparison.
 */
#include "base/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

using namespace quillmere::base;

namespace {

// Takes a plain function pointer, which the lambdas in the table convert to because they capture
// nothing. If nothing is thrown the test is marked failed, and a code of 0 is returned so that the
// caller can go on.
std::system_error caught(void (*thrower)()) {
    try {
        thrower();
    } catch (const std::system_error& error) {
        return error;
    }
    ADD_FAILURE() << "nothing thrown";
    return std::system_error(0, std::generic_category());
}

TEST(ThrowErrno, KeepsTheErrnoAndNamesThePath) {
    // An errno of 0 would read as success, so those cases expect EIO in its place, both in the
    // code and in the message. The expected texts call strerror because its wording differs
    // between systems.
    const struct {
        const char* name;
        void (*thrower)();
        int code;
        std::string what;
    } cases[] = {
        {"path", [] { throw_errno(EACCES, "/data/a.txt"); }, EACCES,
         std::string("/data/a.txt: ") + std::strerror(EACCES)},
        {"step and path", [] { throw_errno(ENOENT, "cannot open", "/data/b"); }, ENOENT,
         std::string("cannot open /data/b: ") + std::strerror(ENOENT)},
        {"no errno set", [] { throw_errno(0, "/data/c"); }, EIO, std::string("/data/c: ") + std::strerror(EIO)},
        {"no errno set, step", [] { throw_errno(0, "cannot read", "/d"); }, EIO,
         std::string("cannot read /d: ") + std::strerror(EIO)},
    };
    for (const auto& c : cases) {
        const std::system_error error = caught(c.thrower);
        EXPECT_EQ(error.code().value(), c.code) << c.name;
        EXPECT_EQ(error.code().category(), std::generic_category()) << c.name;
        EXPECT_EQ(std::string(error.what()), c.what) << c.name;
    }
    // The classifier compares with the portable conditions.
    EXPECT_EQ(caught([] { throw_errno(ENOENT, "/x"); }).code(), std::errc::no_such_file_or_directory);
}

} // namespace

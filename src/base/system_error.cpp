/*
 * Turns the error number of a failed system call into a thrown std::system_error; the two
 * overloads differ just in the message they build, and both replace a zero number first.
 */
#include "base/system_error.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace quillmere::base {

namespace {

int failure_number(int error_number) { return error_number != 0 ? error_number : EIO; }

} // namespace

void throw_errno(int error_number, const std::filesystem::path& path) {
    throw std::system_error(failure_number(error_number), std::generic_category(), path.string());
}

void throw_errno(int error_number, std::string_view what, const std::filesystem::path& path) {
    std::string text(what);
    text += ' ';
    text += path.string();
    throw std::system_error(failure_number(error_number), std::generic_category(), text);
}

} // namespace quillmere::base

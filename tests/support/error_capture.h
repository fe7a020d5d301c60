#pragma once

// One way for tests to run a call and look at what it threw, instead of a try/catch in every test.
// E is the type to catch; a thrown object of a type derived from E counts as an E.

#include <QString>

#include <exception>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>

namespace quillmere::testing {

// A copy of the E that `call` threw, or none when it returned. Exceptions of other types pass through, so
// GoogleTest reports them with their text. The copy is an E: a derived object comes back sliced, so ask for
// the type whose fields you read (error_what reads what() before any copy).
template <class E, class F>
std::optional<E> catch_error(F&& call) {
    try {
        std::forward<F>(call)();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// Thrown by expect_error when the call returned: the test stops there instead of reading a made-up error.
class NothingThrown : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The E that `call` threw. A call that returns ends the test with the caller's file and line.
template <class E, class F>
E expect_error(F&& call, std::source_location where = std::source_location::current()) {
    if (auto error = catch_error<E>(std::forward<F>(call))) return std::move(*error);
    throw NothingThrown(std::string(where.file_name()) + ":" + std::to_string(where.line()) +
                        ": the call threw nothing");
}

// what() of the E that `call` threw, read from the thrown object itself; empty when it returned.
template <class E = std::exception, class F>
std::string error_what(F&& call) {
    try {
        std::forward<F>(call)();
    } catch (const E& error) {
        return error.what();
    }
    return {};
}

// code() and message() of the E (a StorageError, a SecretStoreError...) that `call` threw; both empty when
// it returned.
template <class E, class F>
std::pair<QString, QString> error_code_and_message(F&& call) {
    try {
        std::forward<F>(call)();
    } catch (const E& error) {
        return {error.code(), error.message()};
    }
    return {};
}

// Whatever a call threw, of any type, kept for the checks that follow.
class Thrown {
public:
    Thrown() = default;
    explicit Thrown(std::exception_ptr error) : error_(std::move(error)) {}

    bool none() const { return !error_; }
    const std::exception_ptr& pointer() const { return error_; }

    // Whether the thrown object is an E or derives from one.
    template <class E>
    bool is() const {
        return visit<E>([](const E&) { return true; }).value_or(false);
    }
    // A copy of the thrown object as an E (sliced when it derives from E).
    template <class E>
    std::optional<E> as() const {
        return visit<E>([](const E& error) { return error; });
    }
    // What `read` returns for the thrown object when it is an E; none otherwise. Reads the object itself,
    // so virtual functions answer for its real type.
    template <class E, class Read>
    auto visit(Read&& read) const -> std::optional<decltype(read(std::declval<const E&>()))> {
        if (!error_) return std::nullopt;
        try {
            std::rethrow_exception(error_);
        } catch (const E& error) {
            return std::forward<Read>(read)(error);
        } catch (...) {}
        return std::nullopt;
    }
    // what() of a std::exception; empty when nothing or something else was thrown.
    std::string what() const {
        return visit<std::exception>([](const std::exception& error) { return std::string(error.what()); })
            .value_or(std::string());
    }

private:
    std::exception_ptr error_;
};

// Runs `call` and keeps what it threw; Thrown::none() when it returned.
template <class F>
Thrown thrown_by(F&& call) {
    try {
        std::forward<F>(call)();
    } catch (...) {
        return Thrown(std::current_exception());
    }
    return {};
}

} // namespace quillmere::testing

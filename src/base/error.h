#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace quillmere {

// Base of every error type of the system. It records the call stack where it is
// constructed, which the logs show as the failure's traceback.
class TracedError : public std::runtime_error {
public:
    explicit TracedError(const std::string& message);

    // Frames of the stack at construction, innermost last, one per line.
    const std::string& stack_trace() const noexcept { return stack_; }

private:
    std::string stack_;
};

// The user asked the operation to stop: an outcome, not a failure. The tools' canceled types derive from it,
// so code that only asks "was this a cancel" has one type to catch; the Photos helper's PhotoKitProviderCanceled
// does not (a stopped helper call counts as that one file's issue). The area errors that a canceled
// type also extends derive from TracedError virtually, so the two paths meet in one TracedError; a type
// below both therefore names TracedError in its own constructor.
class OperationCanceled : public virtual TracedError {
public:
    explicit OperationCanceled(const std::string& message) : TracedError(message) {}

protected:
    // For the types below it: TracedError is a virtual base, so each most-derived constructor builds it.
    OperationCanceled() : TracedError(std::string()) {}
};

// Demangled stack of the calling thread, outermost frame first, one "  at ..." line each.
std::string capture_stack_trace(int skip_frames = 1);

// Demangled dynamic type name of an exception without namespaces, e.g. "StorageError".
std::string exception_type_name(const std::exception& error);

// "Traceback (most recent call last):" followed by the captured frames (when the
// exception is a TracedError) and a last line "TypeName: message".
std::string format_traceback(const std::exception& error);
// Same for any exception in flight, including ones that are not std::exception.
std::string format_traceback(std::exception_ptr error);

} // namespace quillmere

/*
 * Turns exceptions into log text with readable names. A TracedError captures its stack while being
 * constructed, since the frames are gone once it is caught; format_traceback later joins that text
 * with the type name and message. Stack frames and type names share the same demangling.
 */
#include "base/error.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <typeinfo>

namespace quillmere {

namespace {

std::string demangle(const char* mangled) {
    int status = 0;
    // __cxa_demangle returns malloc'd memory, hence std::free. A name it cannot decode gives a
    // nonzero status and is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}

// backtrace_symbols gives "binary(mangled+0x12) [0xaddr]"; keep the readable function name.
std::string describe_frame(const char* symbol) {
    // "app(_Z3foov+0x12)" yields "_Z3foov" and so "foo()"; "app(+0x12)" has no name between the
    // marks and stays whole.
    std::string text(symbol);
    const auto open = text.find('(');
    const auto plus = text.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
        return demangle(text.substr(open + 1, plus - open - 1).c_str());
    }
    return text;
}

std::string strip_namespaces(std::string name) {
    // Keep the last component of a qualified name, ignoring template arguments.
    int depth = 0;
    // For "a::B<c::D>" the first "::" moves start to 3 and the one at depth 1 is ignored, giving
    // "B<c::D>".
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        else if (name[i] == '>') --depth;
        else if (depth == 0 && name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
    }
    return name.substr(start);
}

} // namespace

std::string capture_stack_trace(int skip_frames) {
    void* frames[64];
    const int count = backtrace(frames, 64);
    // The strings lie in the same block as the pointer array, so one free releases them all.
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
    if (!symbols) return {};
    std::ostringstream out;
    // Outermost first, as a traceback reads.
    for (int i = count - 1; i >= skip_frames; --i) {
        out << "  at " << describe_frame(symbols.get()[i]) << '\n';
    }
    return out.str();
}

// Skipping two frames leaves out capture_stack_trace and this constructor.
TracedError::TracedError(const std::string& message)
    : std::runtime_error(message), stack_(capture_stack_trace(2)) {}

std::string exception_type_name(const std::exception& error) {
    return strip_namespaces(demangle(typeid(error).name()));
}

std::string format_traceback(const std::exception& error) {
    std::string text = "Traceback (most recent call last):\n";
    if (const auto* traced = dynamic_cast<const TracedError*>(&error)) {
        text += traced->stack_trace();
    }
    text += exception_type_name(error);
    const std::string message = error.what();
    if (!message.empty()) text += ": " + message;
    return text;
}

std::string format_traceback(std::exception_ptr error) {
    if (!error) return "Traceback (most recent call last):\nNoneType";
    try {
        // An exception_ptr gives no direct access to its object; rethrowing lets the handlers sort
        // it by type.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return format_traceback(e);
    } catch (...) {
        return "Traceback (most recent call last):\nunknown exception";
    }
}

} // namespace quillmere

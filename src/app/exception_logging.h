#pragma once

// What happens to an exception that reaches the top level: one that a slot or a worker's
// body caught at its edge, one that still escaped an event handler on the GUI thread (through
// QuillmereApplication::notify, the last net), main itself, or a thread body (through
// std::terminate).

#include <exception>
#include <filesystem>

namespace quillmere::app {

// From now on top-level exceptions are also logged to app.log and error.log beside the
// observability root: those that reach notify() or main, those that a worker's body or a
// guarded slot caught, and (through a chained terminate handler) any other.
void install_exception_logging(const std::filesystem::path& observability_root);
bool exception_logging_installed();

// Logs the exception (when the logging is installed) and writes its traceback to standard
// error. Never throws; a failing log write is dropped so the caller can go on.
void handle_top_level_exception(std::exception_ptr error) noexcept;

} // namespace quillmere::app

#pragma once

#include <QString>

#include <exception>

namespace quillmere::storage::ui {

// The error's message trimmed, or `fallback` when it has none.
QString failure_text(std::exception_ptr error, const QString& fallback);
// True for a storage error of a cancelled operation (a sign-in the picker stopped).
bool is_canceled_operation(std::exception_ptr error);

} // namespace quillmere::storage::ui

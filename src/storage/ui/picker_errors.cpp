/*
 * Unpacks a caught exception by rethrowing it, to get a text for the user or to tell a canceled
 * operation from other failures.
 */
#include "storage/ui/picker_errors.h"

#include "errors/storage_error.h"

namespace quillmere::storage::ui {

QString failure_text(std::exception_ptr error, const QString& fallback) {
    QString text;
    try {
        // Rethrowing a null pointer is undefined, so it is skipped and the fallback is used.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what()).trimmed();
    } catch (...) {
    }
    return text.isEmpty() ? fallback : text;
}

bool is_canceled_operation(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const StorageError& e) {
        return e.is_operation_canceled();
    } catch (...) {
    }
    return false;
}

} // namespace quillmere::storage::ui

#include "errors/storage_error.h"

namespace quillmere::storage {

StorageError::StorageError(const QString& message, StorageErrorOptions options)
    : TracedError(message.toStdString()),
      code_(std::move(options.code)),
      retryable_(options.retryable) {}

bool StorageError::is_operation_canceled() const {
    return code_ == QLatin1String(STORAGE_OPERATION_CANCELED);
}

bool StorageError::is_item_missing() const {
    return code_.endsWith(QLatin1String("_item_missing"));
}

} // namespace quillmere::storage

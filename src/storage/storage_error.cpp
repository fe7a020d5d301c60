/*
 * Hands the message to the base as UTF-8, the encoding `message()` reads back.
 */
#include "storage/storage_error.h"

namespace quillmere::storage {

StorageError::StorageError(const QString& message, StorageErrorOptions options)
    : TracedError(message.toStdString()),
      code_(std::move(options.code)),
      retryable_(options.retryable) {}

} // namespace quillmere::storage

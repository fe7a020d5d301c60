#pragma once

#include "base/error.h"

#include <QString>

namespace quillmere::storage {

// Code of a StorageError raised without one.
inline constexpr const char* STORAGE_ERROR_DEFAULT_CODE = "storage_error";

// Named arguments of a StorageError: code and retry flag are never positional.
struct StorageErrorOptions {
    QString code = QString::fromLatin1(STORAGE_ERROR_DEFAULT_CODE);
    bool retryable = false;  // true when a later attempt may succeed
};

// The one error of the cloud storage subsystem. Codes come in three families:
// generic "storage_...", "dropbox_..." and "google_drive_...".
class StorageError : public TracedError {
public:
    explicit StorageError(const QString& message, StorageErrorOptions options = {});

    QString message() const { return QString::fromUtf8(what()); }
    const QString& code() const noexcept { return code_; }
    bool retryable() const noexcept { return retryable_; }

private:
    QString code_;
    bool retryable_;
};

} // namespace quillmere::storage

#pragma once

#include "base/error.h"

#include <QString>

namespace quillmere::storage {

// Code of a StorageError raised without one.
inline constexpr const char* STORAGE_ERROR_DEFAULT_CODE = "storage_error";

// The generic codes; providers add their own "dropbox_..." and "google_drive_..." ones.
inline constexpr const char* STORAGE_MISSING_PROVIDER = "storage_missing_provider";
inline constexpr const char* STORAGE_MISSING_ROOT = "storage_missing_root";
inline constexpr const char* STORAGE_MISSING_DISPLAY_NAME = "storage_missing_display_name";
inline constexpr const char* STORAGE_INVALID_RELATIVE_PATH = "storage_invalid_relative_path";
inline constexpr const char* STORAGE_MISSING_LOCAL_PATH = "storage_missing_local_path";
inline constexpr const char* STORAGE_LOCATION_NOT_LOCAL = "storage_location_not_local";
inline constexpr const char* STORAGE_LOCAL_PATH_MISMATCH = "storage_local_path_mismatch";
// Registry lookups and folder sync's dispatch.
inline constexpr const char* STORAGE_PROVIDER_UNSUPPORTED = "storage_provider_unsupported";
// The tree collectors, given a location of another provider. Distinct from the one above on purpose.
inline constexpr const char* STORAGE_UNSUPPORTED_PROVIDER = "storage_unsupported_provider";
inline constexpr const char* STORAGE_PROVIDER_LOCAL = "storage_provider_local";
inline constexpr const char* STORAGE_OPERATION_CANCELED = "storage_operation_canceled";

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

    // The user stopped the operation: the tools turn this into their own cancellation, not a failure.
    bool is_operation_canceled() const;
    // The remote item no longer exists ("..._item_missing"): deleting tools count the file as already gone.
    bool is_item_missing() const;

private:
    QString code_;
    bool retryable_;
};

} // namespace quillmere::storage

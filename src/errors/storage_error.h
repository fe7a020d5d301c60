#pragma once

#include "base/error.h"

#include <QString>

#include <optional>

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

// What a StorageError means to the code that catches it. Each generic code has its own kind; the provider
// codes are told apart only where a reader acts on them: "..._item_missing" is item_missing, every other
// provider code is provider.
enum class StorageErrorKind {
    unspecified,  // built without a code
    missing_provider,
    missing_root,
    missing_display_name,
    invalid_relative_path,
    missing_local_path,
    location_not_local,
    local_path_mismatch,
    provider_unsupported,
    unsupported_provider,
    provider_local,
    operation_canceled,
    item_missing,
    provider,
};

// The kind of a code; a code outside every family is provider too, as the providers' texts are open-ended.
StorageErrorKind storage_error_kind(const QString& code);
// The one code of a kind; none for item_missing and provider, which stand for many codes.
std::optional<QString> storage_error_code(StorageErrorKind kind);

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
    StorageErrorKind kind() const noexcept { return kind_; }

    // The user stopped the operation: the tools turn this into their own cancellation, not a failure.
    bool is_operation_canceled() const;
    // The remote item no longer exists ("..._item_missing"): deleting tools count the file as already gone.
    bool is_item_missing() const;

private:
    QString code_;
    bool retryable_;
    StorageErrorKind kind_;
};

} // namespace quillmere::storage

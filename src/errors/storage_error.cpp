/*
 * Translates between storage error codes and their kinds through one table, and builds
 * StorageError on top of it. The constructor classifies the code once, and the query methods then
 * compare only the stored kind.
 */
#include "errors/storage_error.h"

#include <utility>

namespace quillmere::storage {

namespace {

struct KindCode {
    StorageErrorKind kind;
    const char* code;
};

// Read in both directions, so each kind and each code should appear once; the first match wins.
// Kinds without a row, item_missing and provider, have no single code to return.
const KindCode KIND_CODES[] = {
    {StorageErrorKind::unspecified, STORAGE_ERROR_DEFAULT_CODE},
    {StorageErrorKind::missing_provider, STORAGE_MISSING_PROVIDER},
    {StorageErrorKind::missing_root, STORAGE_MISSING_ROOT},
    {StorageErrorKind::missing_display_name, STORAGE_MISSING_DISPLAY_NAME},
    {StorageErrorKind::invalid_relative_path, STORAGE_INVALID_RELATIVE_PATH},
    {StorageErrorKind::missing_local_path, STORAGE_MISSING_LOCAL_PATH},
    {StorageErrorKind::location_not_local, STORAGE_LOCATION_NOT_LOCAL},
    {StorageErrorKind::local_path_mismatch, STORAGE_LOCAL_PATH_MISMATCH},
    {StorageErrorKind::provider_unsupported, STORAGE_PROVIDER_UNSUPPORTED},
    {StorageErrorKind::unsupported_provider, STORAGE_UNSUPPORTED_PROVIDER},
    {StorageErrorKind::provider_local, STORAGE_PROVIDER_LOCAL},
    {StorageErrorKind::operation_canceled, STORAGE_OPERATION_CANCELED},
};

} // namespace

StorageErrorKind storage_error_kind(const QString& code) {
    for (const auto& row : KIND_CODES) {
        if (code == QLatin1String(row.code)) return row.kind;
    }
    // Exact codes are tried first, then the suffix: "dropbox_item_missing" becomes item_missing,
    // while an unlisted code without that ending, or an empty one, becomes provider.
    if (code.endsWith(QLatin1String("_item_missing"))) return StorageErrorKind::item_missing;
    return StorageErrorKind::provider;
}

std::optional<QString> storage_error_code(StorageErrorKind kind) {
    for (const auto& row : KIND_CODES) {
        if (row.kind == kind) return QString::fromLatin1(row.code);
    }
    return std::nullopt;
}

// Members are initialized in declaration order, so code_ must stay declared before kind_, which is
// computed from it.
StorageError::StorageError(const QString& message, StorageErrorOptions options)
    : TracedError(message.toStdString()),
      code_(std::move(options.code)),
      retryable_(options.retryable),
      kind_(storage_error_kind(code_)) {}

bool StorageError::is_operation_canceled() const { return kind_ == StorageErrorKind::operation_canceled; }

bool StorageError::is_item_missing() const { return kind_ == StorageErrorKind::item_missing; }

} // namespace quillmere::storage

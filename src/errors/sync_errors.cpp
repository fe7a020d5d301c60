/*
 * Builds the folder-sync errors over one shared TracedError base and gives a cancellation its
 * fixed failure details.
 */
#include "errors/sync_errors.h"

namespace quillmere::folder_sync {

SyncError::SyncError(const QString& message, std::optional<SyncFailureDetails> failure_details,
                     std::exception_ptr cause)
    : TracedError(message.toStdString()), details_(std::move(failure_details)), cause_(std::move(cause)) {}

// TracedError is a virtual base, so the most derived class initialises it: SyncError's own
// initialiser is skipped here, and the message has to be passed again.
SyncCancelled::SyncCancelled(const QString& message, std::exception_ptr cause)
    : TracedError(message.toStdString()), SyncError(message, cancellation_details(), std::move(cause)) {}

SyncFailureDetails SyncCancelled::cancellation_details() {
    return SyncFailureDetails{
        .error_code = QStringLiteral("sync_cancelled"),
        .error_stage = QStringLiteral("cancel"),
        .safe_message = QStringLiteral("The operation was canceled before it finished."),
    };
}

} // namespace quillmere::folder_sync

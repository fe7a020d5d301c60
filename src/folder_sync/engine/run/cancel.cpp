/*
 * Ties the shared cancel checks to SyncCancelled, so both overloads throw the same type and differ
 * in their message and in the log line written before the throw.
 */
#include "folder_sync/engine/run/cancel.h"

#include "errors/sync_errors.h"

namespace quillmere::folder_sync {

void raise_if_cancelled(const ShouldCancel& should_cancel) {
    base::raise_if_cancelled<SyncCancelled>(should_cancel, QStringLiteral("Operation canceled by user."));
}

void raise_if_cancelled(const ShouldCancel& should_cancel, Logger& logger) {
    const QString message = QStringLiteral("Sync canceled by user.");
    base::raise_if_canceled_after<SyncCancelled>(should_cancel, [&] { logger.log(message); }, message);
}

} // namespace quillmere::folder_sync

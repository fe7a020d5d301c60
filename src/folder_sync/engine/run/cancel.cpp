#include "folder_sync/engine/run/cancel.h"

#include "errors/sync_errors.h"

namespace quillmere::folder_sync {

void raise_if_cancelled(const ShouldCancel& should_cancel) {
    if (cancel_requested(should_cancel)) throw SyncCancelled(QStringLiteral("Operation canceled by user."));
}

void raise_if_cancelled(const ShouldCancel& should_cancel, Logger& logger) {
    if (!cancel_requested(should_cancel)) return;
    const QString message = QStringLiteral("Sync canceled by user.");
    logger.log(message);
    throw SyncCancelled(message);
}

} // namespace quillmere::folder_sync

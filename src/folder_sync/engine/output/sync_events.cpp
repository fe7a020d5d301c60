#include "folder_sync/engine/output/sync_events.h"

#include <chrono>

namespace quillmere::folder_sync {

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void emit_activity(const ActivityCallback& callback, const QString& message, const QString& level,
                   const QString& audience) {
    if (!callback) return;
    callback(ActivityEvent{message, level, audience});
}

void emit_progress(const ProgressCallback& callback, const QString& label, const ProgressFields& fields) {
    if (!callback) return;
    callback(ProgressUpdate{label, fields.detail, fields.current, fields.total, fields.busy, monotonic_seconds()});
}

} // namespace quillmere::folder_sync

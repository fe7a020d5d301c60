/*
 * Hands activity lines and progress reports to the caller's callbacks, and does nothing when a
 * callback is empty.
 */
#include "folder_sync/engine/output/sync_events.h"

#include <chrono>
#include <utility>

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

void emit_progress(const ProgressCallback& callback, const QString& label, base::Progress progress) {
    if (!callback) return;
    // `progress` is a by-value copy, so setting the label replaces any stage in it without
    // touching the caller's record.
    progress.stage = label;
    callback(ProgressUpdate{std::move(progress), monotonic_seconds()});
}

} // namespace quillmere::folder_sync

#pragma once

// The two records through which the engines report to their caller, and the progress labels that callers
// match exactly.

#include "base/progress.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillmere::folder_sync {

// One user-facing line of the activity log: the shared record.
using ActivityEvent = base::ActivityLine;

// One progress report: the shared record (its stage the label the live preview compares) and when it was
// made, which the shared record has no place for.
struct ProgressUpdate {
    base::Progress progress;
    std::optional<double> emitted_at_monotonic{};  // seconds of the monotonic clock

    bool operator==(const ProgressUpdate&) const = default;
};

// The scan and the comparison report the 1st file, every 100th and the last.
inline constexpr int PROGRESS_EMIT_INTERVAL = 100;

// Callbacks may be called from the engine's pool threads as well as the calling thread; they must not throw.
using ActivityCallback = base::ActivityCallback;
using ProgressCallback = std::function<void(const ProgressUpdate&)>;

void emit_activity(const ActivityCallback& callback, const QString& message,
                   const QString& level = QStringLiteral("info"), const QString& audience = QStringLiteral("user"));

// Reports `progress` with `label` as its stage, stamped with the monotonic clock now.
void emit_progress(const ProgressCallback& callback, const QString& label, base::Progress progress = {});

// Seconds of the monotonic clock.
double monotonic_seconds();

// Labels that the live preview compares exactly.
inline const QString LABEL_SYNC_IN_PROGRESS = QStringLiteral("Sync in progress");
inline const QString LABEL_DELETING_TARGET_ONLY = QStringLiteral("Deleting target-only files");
inline const QString LABEL_TARGET_CLEANUP_COMPLETE = QStringLiteral("Target cleanup complete");

} // namespace quillmere::folder_sync

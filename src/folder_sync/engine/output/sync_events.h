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

// One progress report. A missing current or total, or busy, means an indeterminate bar.
struct ProgressUpdate {
    QString label;
    QString detail{};
    std::optional<std::int64_t> current{};
    std::optional<std::int64_t> total{};
    bool busy = false;
    std::optional<double> emitted_at_monotonic{};  // seconds of the monotonic clock

    // The shared progress record (the label as its stage); the time stamp has no place there.
    base::Progress to_progress() const {
        return {.stage = label, .detail = detail, .done = current, .total = total, .busy = busy};
    }

    bool operator==(const ProgressUpdate&) const = default;
};

// The scan and the comparison report the 1st file, every 100th and the last.
inline constexpr int PROGRESS_EMIT_INTERVAL = 100;

// Callbacks may be called from the engine's pool threads as well as the calling thread; they must not throw.
using ActivityCallback = base::ActivityCallback;
using ProgressCallback = std::function<void(const ProgressUpdate&)>;

void emit_activity(const ActivityCallback& callback, const QString& message,
                   const QString& level = QStringLiteral("info"), const QString& audience = QStringLiteral("user"));

struct ProgressFields {
    QString detail{};
    std::optional<std::int64_t> current{};
    std::optional<std::int64_t> total{};
    bool busy = false;
};
// Stamps the update with the monotonic clock now.
void emit_progress(const ProgressCallback& callback, const QString& label, const ProgressFields& fields = {});

// Seconds of the monotonic clock.
double monotonic_seconds();

// Labels that the live preview compares exactly.
inline const QString LABEL_SYNC_IN_PROGRESS = QStringLiteral("Sync in progress");
inline const QString LABEL_DELETING_TARGET_ONLY = QStringLiteral("Deleting target-only files");
inline const QString LABEL_TARGET_CLEANUP_COMPLETE = QStringLiteral("Target cleanup complete");

} // namespace quillmere::folder_sync

#pragma once

// The observability session of one launch: validated events in the session's event file,
// mirrored in app.log and counted in the rolling counters. Used on the GUI thread, except the issue
// bundle export, which only reads the session's files and may run on a worker.

#include "shell/observability/event_schema.h"
#include "shell/observability/issue_bundle.h"
#include "shell/observability/usage_metrics.h"

#include "base/time_format.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::observability {

struct SessionOptions {
    QString app_version = QStringLiteral("0.0.0");
    QString workflow = QStringLiteral("folder_sync");  // of every event recorded without one
    base::UtcClock clock{};                             // empty: the system clock
};

// Named arguments of record_event.
struct EventOptions {
    std::optional<QString> workflow{};  // none or empty: the session's workflow
    std::optional<QString> sync_mode = QStringLiteral("unknown");
    std::optional<QString> backend = QStringLiteral("unknown");
    // Further fields in order; null values are dropped. A field named like one the
    // session fills (a failure's "backend", say) replaces that value in place.
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    // The counters wait for update_counters(event): start-up keeps their synced write off the path to
    // the first window.
    bool defer_counters = false;
};

class ObservabilitySession final : public IssueBundleSource {
public:
    // Creates the events, metrics and reports folders and empties the event file,
    // app.log and error.log. File-system failures throw.
    explicit ObservabilitySession(std::filesystem::path root, SessionOptions options = {});
    ObservabilitySession(const ObservabilitySession&) = delete;
    ObservabilitySession& operator=(const ObservabilitySession&) = delete;

    const std::filesystem::path& root() const override { return root_; }
    const QString& app_version() const override { return app_version_; }
    const QString& workflow() const { return workflow_; }
    const QString& session_id() const override { return session_id_; }
    std::filesystem::path reports_dir() const;
    std::filesystem::path app_log_file() const override;
    std::filesystem::path events_file() const;
    std::filesystem::path metrics_file() const;
    base::UtcTime now() const override;

    // Validates the event (a refusal throws EventValidationError and writes nothing),
    // appends it to the event file and app.log, updates the counters and returns it.
    Event record_event(const QString& event_name, const EventOptions& options = {});

    // Counts an event recorded with defer_counters; call it once per such event.
    void update_counters(const Event& event);

    // One line in app.log, stamped by the session's clock.
    void log_line(const QString& component, const QString& message) const;

    Metrics read_metrics() const override;

    // The events of this launch in file order; a malformed line throws. A last line without its
    // line feed is an event still being appended and is left out.
    std::vector<Event> current_session_events() const override;
    // session_id, event_count, events_by_name (by name), started_at_utc, last_event_at_utc.
    nlohmann::ordered_json session_summary() const;
    // One entry per event that carries a non-empty error_code.
    std::vector<nlohmann::ordered_json> error_summaries() const override;

    // Safe on a worker while the GUI thread records events: it reads the session's files only.
    IssueBundleExport export_issue_bundle(const IssueBundleContext& context, const ShouldCancel& should_cancel = {}) const;
    // The last max_lines lines of app.log, redacted; empty when the log is missing.
    QStringList redacted_log_excerpt(int max_lines = 250) const;

private:
    std::filesystem::path root_;
    QString app_version_;
    QString workflow_;
    base::UtcClock clock_;
    QString session_id_;
};

} // namespace quillmere::observability

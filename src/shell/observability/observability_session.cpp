/*
 * Keeps the on-disk record of one run of the app under a root folder: an event file, an app log
 * and rolling metrics. Construction prepares the folders and empties the previous run's event file
 * and logs, so it must come before any recording. A recorded event is validated first, then
 * appended to the event file, echoed to the app log and, unless deferred, counted in the metrics.
 * The summaries and error lists hold no state in memory; they parse the event file again on each
 * call. An export hands the session itself to the bundle code as its read-only source.
 */
#include "shell/observability/observability_session.h"

#include "shell/observability/app_log.h"
#include "shell/observability/issue_bundle.h"
#include "shell/observability/text_files.h"

#include "base/json_writer.h"
#include "base/safe_file.h"
#include "base/text.h"

#include <map>

namespace quillmere::observability {

namespace {

using Json = nlohmann::ordered_json;

// Keeps absent and empty apart: no value becomes JSON null, while an empty string stays "".
Json optional_text(const std::optional<QString>& value) {
    return value ? Json(value->toStdString()) : Json(nullptr);
}

// A missing field and one that isn't a string, such as a null backend, both give an empty string,
// so callers needn't check the type first.
QString text_of(const Event& event, const char* field) {
    const auto it = event.find(field);
    return (it != event.end() && it->is_string()) ? detail::qs(it->get<std::string>()) : QString();
}

bool is_blank(const std::string& line) {
    return line.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

} // namespace

// Without a clock in the options the session uses the real UTC time; a supplied one drives event
// times, metrics updates and bundle names alike.
ObservabilitySession::ObservabilitySession(std::filesystem::path root, SessionOptions options)
    : root_(std::move(root)),
      app_version_(std::move(options.app_version)),
      workflow_(std::move(options.workflow)),
      clock_(options.clock ? std::move(options.clock) : base::UtcClock(base::utc_now)),
      session_id_(new_session_id()) {
    base::create_private_directories(root_ / "events");
    base::create_private_directories(root_ / "metrics");
    base::create_private_directories(reports_dir());
    // Events and both logs start empty, so a second session on the same root wipes what the first
    // wrote. The metrics file is left alone because its counts span sessions.
    detail::write_empty_file(events_file());
    detail::clear_log_file(app_log_file());
    detail::clear_log_file(error_log_file_path(root_));
}

std::filesystem::path ObservabilitySession::reports_dir() const { return root_ / "reports"; }
std::filesystem::path ObservabilitySession::app_log_file() const { return app_log_file_path(root_); }
std::filesystem::path ObservabilitySession::events_file() const {
    return root_ / "events" / "current-session.jsonl";
}
std::filesystem::path ObservabilitySession::metrics_file() const {
    return root_ / "metrics" / "rolling-summary.json";
}
base::UtcTime ObservabilitySession::now() const { return clock_(); }

Event ObservabilitySession::record_event(const QString& event_name, const EventOptions& options) {
    Json candidate = Json::object();
    candidate["schema_version"] = SCHEMA_VERSION;
    candidate["event_name"] = event_name.toStdString();
    candidate["event_ts_utc"] = utc_iso(now()).toStdString();
    candidate["session_id"] = session_id_.toStdString();
    candidate["app_version"] = app_version_.toStdString();
    candidate["os_family"] = os_family().toStdString();
    candidate["os_version"] = os_version().toStdString();
    // An empty workflow counts as not given and falls back to the session's own.
    const bool own_workflow = options.workflow && !options.workflow->isEmpty();
    candidate["workflow"] = (own_workflow ? *options.workflow : workflow_).toStdString();
    candidate["sync_mode"] = optional_text(options.sync_mode);
    candidate["backend"] = optional_text(options.backend);
    candidate["packaging_mode"] = packaging_mode().toStdString();
    if (!options.fields.is_null()) {
        if (!options.fields.is_object()) {
            throw EventValidationError(QStringLiteral("Observability event fields must be a mapping"));
        }
        // Caller fields go in last, so one that shares a name with a standard key, such as
        // "backend", replaces the value set above.
        for (const auto& [key, value] : options.fields.items()) candidate[key] = value;
    }

    // Runs before any write, so an event rejected here leaves the event file, log and metrics as
    // they were.
    const Event event = sanitize_event(candidate);

    // One event per line, ended by a newline: current_session_events splits on that newline and
    // takes a line without it as unfinished.
    detail::append_to_file(events_file(), base::write_json(event, base::JsonStyle{.sort_keys = true, .indent = std::nullopt}) + "\n");
    log_line(QStringLiteral("event"), text_of(event, "event_name") + QStringLiteral(" workflow=") +
                                          text_of(event, "workflow") + QStringLiteral(" sync_mode=") +
                                          text_of(event, "sync_mode") + QStringLiteral(" backend=") +
                                          text_of(event, "backend"));
    // With defer_counters set, the caller has to pass the returned event to update_counters later.
    // Without it the event is already counted here and must not be passed again.
    if (!options.defer_counters) update_counters(event);
    return event;
}

void ObservabilitySession::update_counters(const Event& event) {
    update_metrics(read_metrics(), event, metrics_file(), clock_);
}

void ObservabilitySession::log_line(const QString& component, const QString& message) const {
    detail::append_app_log_line_at(root_, now(), component, message);
}

Metrics ObservabilitySession::read_metrics() const { return read_metrics_file(metrics_file()); }

std::vector<Event> ObservabilitySession::current_session_events() const {
    std::vector<Event> events;
    const auto bytes = detail::read_file_if_exists(events_file());
    if (!bytes) return events;
    size_t start = 0;
    int line_number = 0;
    while (start < bytes->size()) {
        const size_t end = bytes->find('\n', start);
        // A last line without its newline is skipped rather than reported as malformed, so reading
        // during an append gives the events completed so far.
        if (end == std::string::npos) break;  // being appended right now
        const std::string line = bytes->substr(start, end - start);
        start = end + 1;
        // Counted before the blank check, so the number in the error matches the line in the file.
        ++line_number;
        if (is_blank(line)) continue;
        // Parsing with exceptions off yields a discarded value for bad JSON, which lets the check
        // below throw one error for both bad syntax and non-object lines.
        Event event = Event::parse(line, nullptr, false);
        if (event.is_discarded() || !event.is_object()) {
            throw TracedError("Malformed line " + std::to_string(line_number) + " in the session event file " +
                              events_file().string());
        }
        events.push_back(std::move(event));
    }
    return events;
}

nlohmann::ordered_json ObservabilitySession::session_summary() const {
    const auto events = current_session_events();
    // The map sorts the names and the ordered JSON keeps that order: events b, a, b give {"a": 1,
    // "b": 2} with event_count 3.
    std::map<std::string, int> by_name;
    for (const auto& event : events) ++by_name[text_of(event, "event_name").toStdString()];
    Json counts = Json::object();
    for (const auto& [name, count] : by_name) counts[name] = count;

    auto time_of = [](const Event& event) {
        const auto it = event.find("event_ts_utc");
        return it == event.end() ? Json(nullptr) : *it;
    };
    Json summary = Json::object();
    summary["session_id"] = session_id_.toStdString();
    summary["event_count"] = events.size();
    summary["events_by_name"] = std::move(counts);
    summary["started_at_utc"] = events.empty() ? Json(nullptr) : time_of(events.front());
    summary["last_event_at_utc"] = events.empty() ? Json(nullptr) : time_of(events.back());
    return summary;
}

std::vector<nlohmann::ordered_json> ObservabilitySession::error_summaries() const {
    std::vector<Json> summaries;
    for (const auto& event : current_session_events()) {
        const auto code = event.find("error_code");
        // Only events with a non-empty string error_code count as errors.
        if (code == event.end() || !code->is_string() || code->get<std::string>().empty()) continue;
        // The fallback applies only when the key is absent; a stored null is passed on as null,
        // even for is_retryable.
        auto member = [&event](const char* name, Json fallback) {
            const auto it = event.find(name);
            return it == event.end() ? fallback : *it;
        };
        Json summary = Json::object();
        summary["event_name"] = member("event_name", nullptr);
        summary["event_ts_utc"] = member("event_ts_utc", nullptr);
        summary["error_code"] = *code;
        summary["error_stage"] = member("error_stage", nullptr);
        summary["backend"] = member("backend", nullptr);
        summary["is_retryable"] = member("is_retryable", false);
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

IssueBundleExport ObservabilitySession::export_issue_bundle(const IssueBundleContext& context,
                                                            const ShouldCancel& should_cancel) const {
    // The namespace is needed because this method hides the free function of the same name. The
    // slug has whole seconds, so two exports within one second share a folder name and the later
    // replaces the earlier.
    return observability::export_issue_bundle(*this, context, reports_dir(), timestamp_slug(now()), should_cancel);
}

QStringList ObservabilitySession::redacted_log_excerpt(int max_lines) const {
    QStringList excerpt;
    if (max_lines <= 0) return excerpt;
    const auto bytes = detail::read_file_if_exists(app_log_file());
    if (!bytes) return excerpt;
    const QStringList lines = base::split_lines(detail::qs(*bytes));
    // Starts at the last max_lines lines: 250 lines with a limit of 200 start at index 50, and a
    // shorter log starts at 0. Lines are redacted one at a time because a redacted path may run to
    // the end of its text, which would swallow the lines after it.
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - max_lines); i < lines.size(); ++i) {
        excerpt.append(redact_log_line(lines.at(i)));
    }
    return excerpt;
}

} // namespace quillmere::observability

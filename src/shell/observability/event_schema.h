#pragma once

// Version 1 of the observability event: a flat JSON object whose fields, types and
// enumerated values come from fixed allow-lists.

#include "base/error.h"
#include "base/time_format.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <span>
#include <string_view>

namespace quillmere::observability {

// A recorded event: field to value in the order built.
using Event = nlohmann::ordered_json;

inline constexpr int SCHEMA_VERSION = 1;

inline constexpr std::array<std::string_view, 43> EVENT_NAMES = {
    "app_opened",
    "app_closed",
    "issue_report_mailto_opened",
    "issue_report_opened",
    "issue_report_exported",
    "issue_report_abandoned",
    "source_picker_opened",
    "target_picker_opened",
    "source_picker_selected",
    "target_picker_selected",
    "sync_mode_changed",
    "preview_started",
    "preview_completed",
    "preview_failed",
    "preview_cancelled",
    "sync_confirmation_shown",
    "sync_confirmation_accepted",
    "sync_confirmation_dismissed",
    "sync_started",
    "sync_completed",
    "sync_failed",
    "sync_cancelled",
    "workflow_started",
    "workflow_completed",
    "workflow_failed",
    "workflow_cancelled",
    "archive_preview_started",
    "archive_preview_completed",
    "archive_preview_completed_with_file_failures",
    "archive_preview_discard_requested",
    "archive_preview_discarded",
    "archive_preview_failed",
    "archive_mode_confirmed",
    "archive_started",
    "archive_resumed",
    "archive_resume_unavailable",
    "archive_verified",
    "archive_completed_with_file_failures",
    "archive_reclaim_started",
    "archive_reclaim_completed",
    "archive_unavailable_destination_canceled",
    "archive_reclaim_confirmed",
    "archive_preview_replaced",
};

inline constexpr std::array<std::string_view, 10> REQUIRED_FIELDS = {
    "schema_version", "event_name", "event_ts_utc", "session_id", "app_version",
    "os_family",      "os_version", "workflow",     "sync_mode",  "backend",
};

// Text fields: the six fixed ones, the enumerated ones and the optional ones.
inline constexpr std::array<std::string_view, 13> TEXT_FIELDS = {
    "event_name", "event_ts_utc",   "session_id", "app_version",  "os_family",
    "os_version", "workflow",       "sync_mode",  "backend",      "packaging_mode",
    "error_code", "error_stage",    "user_action_context",
};

inline constexpr std::array<std::string_view, 16> INTEGER_FIELDS = {
    "schema_version",
    "duration_ms",
    "retry_count",
    "changed_count",
    "failure_count",
    "unchanged_count",
    "source_only_count",
    "target_only_count",
    "delete_completed_count",
    "scanned_source_entries",
    "scanned_target_entries",
    "received_progress_updates",
    "rendered_preview_updates",
    "coalesced_preview_updates",
    "max_progress_dispatch_lag_ms",
    "max_preview_update_wait_ms",
};

inline constexpr std::array<std::string_view, 3> BOOLEAN_FIELDS = {
    "is_retryable", "has_user_note", "delete_requested",
};

inline constexpr std::array<std::string_view, 5> WORKFLOW_VALUES = {
    "app", "folder_sync", "duplicate_finder", "file_reviewer", "photo_archive"};
inline constexpr std::array<std::string_view, 3> SYNC_MODE_VALUES = {"mirror", "copy_update", "unknown"};
inline constexpr std::array<std::string_view, 4> BACKEND_VALUES = {"auto", "rsync", "builtin", "unknown"};
inline constexpr std::array<std::string_view, 3> PACKAGING_MODE_VALUES = {"frozen", "source", "unknown"};

// The allowed values of an enumerated field; empty for any other field.
std::span<const std::string_view> enumerated_values(std::string_view field);

// A refused event; the message says which field failed and why.
class EventValidationError : public TracedError {
public:
    explicit EventValidationError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// 2024-05-01T12:34:56.789012Z, without the fraction when the microseconds are zero.
QString utc_iso(base::UtcTime time);
QString utc_now_iso();
// 32 lower-case hexadecimal digits of a random version-4 UUID.
QString new_session_id();
QString os_family();       // "linux", "macos", "windows" or the system's own lower-case name
QString os_version();      // one line, parts joined by hyphens, never a "/" or "\"
QString packaging_mode();  // "frozen" for the packaged application, else "source"

// True for empty text and for text without "/" and "\".
bool is_safe_string(const QString& text);
// Value-list test (enumerated fields) then path test; returns the value or throws.
QString validate_string_field(const QString& name, const QString& value);
// Validates a whole candidate event and returns it without its null fields.
Event sanitize_event(const Event& event);

} // namespace quillmere::observability

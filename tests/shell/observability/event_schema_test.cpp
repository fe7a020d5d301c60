/*
 * Tests the validator that every observability event passes through before use: it refuses fields
 * outside a fixed schema, values of the wrong type or outside their lists, and text that looks
 * like a path. Most tests start from one valid event, change it and compare the exact refusal, or
 * look at the cleaned copy that sanitize_event returns. The last tests cover the single-field
 * checks and the helpers that produce the time, session id and platform values.
 */
#include "shell/observability/event_schema.h"

#include "shell/observability/test_helpers.h"
#include "support/error_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace quillmere::observability {
namespace {

using Json = nlohmann::ordered_json;

// This has to pass unchanged, since each refusal case is meant to fail because of its own change.
// The ordered JSON type keeps the keys in the order written here, which the order test relies on.
Event valid_event() {
    return Json{{"schema_version", 1},
                {"event_name", "preview_failed"},
                {"event_ts_utc", "2024-05-01T12:34:56.789012Z"},
                {"session_id", "0123456789abcdef0123456789abcdef"},
                {"app_version", "1.1.1"},
                {"os_family", "linux"},
                {"os_version", "Linux-6.1.0-x86_64"},
                {"workflow", "folder_sync"},
                {"sync_mode", "copy_update"},
                {"backend", "rsync"},
                {"packaging_mode", "source"}};
}

// Returning a fixed text on acceptance turns a missing refusal into a readable mismatch instead of
// a crash on an empty result.
std::string refusal_of(const Event& event) {
    const auto refusal = quillmere::testing::catch_error<EventValidationError>([&] { sanitize_event(event); });
    return refusal ? std::string(refusal->what()) : "(accepted)";
}

TEST(EventSchema, RefusedEventsNameTheFirstFault) {
    // The full message is compared, so allowed values and missing fields have to be listed in
    // alphabetical order, and a null or erased name reads None.
    const struct {
        const char* what;
        std::function<void(Event&)> change;
        const char* message;
    } cases[] = {
        {"unknown name", [](Event& e) { e["event_name"] = "preview_exploded"; },
         "Unsupported event name: 'preview_exploded'"},
        {"name missing", [](Event& e) { e.erase("event_name"); }, "Unsupported event name: None"},
        {"slash in error_code", [](Event& e) { e["error_code"] = "sync/failed"; },
         "error_code must not contain path-like text"},
        {"backslash in error_code", [](Event& e) { e["error_code"] = "C:\\Users"; },
         "error_code must not contain path-like text"},
        {"home path in context", [](Event& e) { e["user_action_context"] = "~/Documents"; },
         "user_action_context must not contain path-like text"},
        {"slash in a fixed field", [](Event& e) { e["os_version"] = "Debian GNU/Linux"; },
         "os_version must not contain path-like text"},
        {"field outside the schema", [](Event& e) { e["source_path"] = "x"; },
         "Field is not allowed in observability events: source_path"},
        {"sync_mode none", [](Event& e) { e["sync_mode"] = nullptr; },
         "Observability event is missing required fields: sync_mode"},
        {"two required missing, sorted",
         [](Event& e) {
             // A null value counts as missing just like an erased key. In the event sync_mode
             // stands before backend, so the expected backend, sync_mode shows that the names are
             // sorted.
             e["sync_mode"] = nullptr;
             e.erase("backend");
         },
         "Observability event is missing required fields: backend, sync_mode"},
        {"backend outside its list", [](Event& e) { e["backend"] = "cloud"; },
         "backend must be one of: auto, builtin, rsync, unknown"},
        {"empty workflow", [](Event& e) { e["workflow"] = ""; },
         "workflow must be one of: app, duplicate_finder, file_reviewer, folder_sync, photo_archive"},
        {"packaging mode outside its list", [](Event& e) { e["packaging_mode"] = "zip"; },
         "packaging_mode must be one of: frozen, source, unknown"},
        {"number as boolean", [](Event& e) { e["is_retryable"] = 1; }, "is_retryable must be a boolean"},
        {"text as integer", [](Event& e) { e["duration_ms"] = "12"; }, "duration_ms must be an integer"},
        {"fraction as integer", [](Event& e) { e["changed_count"] = 1.5; }, "changed_count must be an integer"},
        {"boolean as integer", [](Event& e) { e["failure_count"] = true; }, "failure_count must be an integer"},
        {"schema version as text", [](Event& e) { e["schema_version"] = "1"; },
         "schema_version must be an integer"},
        {"number as text", [](Event& e) { e["error_stage"] = 5; }, "error_stage must be a string"},
        {"first fault in order wins",
         [](Event& e) {
             // Both faults are appended to the event, error_code first, so the path check on it
             // has to speak before the unknown field is reached.
             e["error_code"] = "a/b";
             e["unknown_field"] = 1;
         },
         "error_code must not contain path-like text"},
    };
    for (const auto& c : cases) {
        // A fresh event for each case keeps one change from leaking into the next.
        Event event = valid_event();
        c.change(event);
        EXPECT_EQ(refusal_of(event), c.message) << c.what;
    }
}

TEST(EventSchema, AcceptedEventDropsNoneValuesAndKeepsOrder) {
    Event event = valid_event();
    event["duration_ms"] = nullptr;
    // A null is dropped before the field name is checked, so this unknown key does no harm; with a
    // value it would be refused, as source_path is above.
    event["unknown_but_empty"] = nullptr;
    // Empty text and false are real values and have to survive, unlike null.
    event["error_code"] = "";
    event["is_retryable"] = false;
    const Event clean = sanitize_event(event);
    EXPECT_FALSE(clean.contains("duration_ms"));
    EXPECT_FALSE(clean.contains("unknown_but_empty"));
    EXPECT_EQ(clean["error_code"], "");
    std::vector<std::string> keys;
    for (const auto& [key, value] : clean.items()) keys.push_back(key);
    EXPECT_EQ(keys.front(), "schema_version");
    // is_retryable was added last and is still last, so cleaning neither drops the false nor
    // reorders the keys.
    EXPECT_EQ(keys.back(), "is_retryable");
}

TEST(EventSchema, PathTestAndValueLists) {
    EXPECT_TRUE(is_safe_string(""));
    EXPECT_TRUE(is_safe_string("google_drive_http_error"));
    EXPECT_FALSE(is_safe_string("a/b"));
    EXPECT_FALSE(is_safe_string("a\\b"));
    EXPECT_EQ(validate_string_field("backend", "builtin"), "builtin");
    // error_code has no list of allowed values, so empty text passes here, while the same text is
    // refused for workflow.
    EXPECT_EQ(validate_string_field("error_code", ""), "");
    EXPECT_THROW(validate_string_field("sync_mode", "two_way"), EventValidationError);
}

TEST(EventSchema, FixedFieldValues) {
    EXPECT_EQ(utc_iso(test::utc(2024, 5, 1, 12, 34, 56, 789012)), "2024-05-01T12:34:56.789012Z");
    // With zero microseconds the fraction is left out entirely, not written as .000000.
    EXPECT_EQ(utc_iso(test::utc(2024, 5, 1, 12, 34, 56, 0)), "2024-05-01T12:34:56Z");
    const QString a = new_session_id();
    EXPECT_TRUE(std::regex_match(a.toStdString(), std::regex("[0-9a-f]{32}"))) << a.toStdString();
    // Two ids made in a row must differ, so they cannot be a constant or rest on a coarse clock
    // alone.
    EXPECT_NE(a, new_session_id());
    EXPECT_EQ(os_family(), "linux");
    // The validator refuses a slash in os_version, so a value such as "Debian GNU/Linux" would
    // make every event that carries it fail.
    EXPECT_TRUE(is_safe_string(os_version()));
    EXPECT_FALSE(os_version().isEmpty());
    EXPECT_TRUE(packaging_mode() == "source" || packaging_mode() == "frozen");
}

} // namespace
} // namespace quillmere::observability

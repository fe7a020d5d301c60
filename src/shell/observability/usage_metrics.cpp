/*
 * Keeps the usage counters as one JSON object that is read, laid over a full set of defaults,
 * changed and written back whole. Reading and updating both go through merge_metrics(), so the
 * counting code can index the totals, workflows and error counts without checking for them. An
 * event's name, workflow and error code choose the counters to raise. No state or lock is held
 * here between calls, so callers must let one round of read, update and write end before the next
 * begins.
 */
#include "shell/observability/usage_metrics.h"

#include "shell/observability/text_files.h"

#include "base/json_writer.h"
#include "base/safe_file.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace quillmere::observability {

namespace {

using Json = nlohmann::ordered_json;

bool is_workflow_key(const std::string& name) {
    return std::find(WORKFLOW_KEYS.begin(), WORKFLOW_KEYS.end(), name) != WORKFLOW_KEYS.end();
}

Json zero_workflow() {
    Json counters = Json::object();
    for (auto key : WORKFLOW_COUNTER_KEYS) counters[std::string(key)] = 0;
    return counters;
}

// Overlays the file's object on the defaults: extra members survive as they are, known
// counters only when they hold a whole number.
Json overlay_counters(Json defaults, const Json& from_file) {
    if (!from_file.is_object()) return defaults;
    for (const auto& [key, value] : from_file.items()) {
        // With a default runs_started of 0, a file holding "runs_started": "7" and "note": "x"
        // gives runs_started 0 and keeps the note.
        if (defaults.contains(key) && !value.is_number_integer()) continue;
        defaults[key] = value;
    }
    return defaults;
}

// Older counters are read more loosely than current ones: 2.9 gives 2 and " 12 " gives 12, while
// "12.5", true and null give 0.
int64_t whole_number(const Json& value) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) return static_cast<int64_t>(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        const qlonglong n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return 0;
}

int64_t legacy(const Json& counters, const char* name) {
    const auto it = counters.find(name);
    return it == counters.end() ? 0 : whole_number(*it);
}

// The key must already hold a number, which the defaults and overlay_counters() ensure; get()
// would throw on the null that a missing key creates.
void raise_to(Json& object, const char* key, int64_t value) {
    object[key] = std::max(object[key].get<int64_t>(), value);
}

void add_one(Json& object, const std::string& key) {
    const auto it = object.find(key);
    // A missing key starts at 0, which is how a new error code gets its entry. The type check
    // matters for error_counts, whose values are taken from the file unchecked: a text there is
    // replaced by 1.
    const int64_t current = (it != object.end() && it->is_number_integer()) ? it->get<int64_t>() : 0;
    object[key] = current + 1;
}

// Previews and syncs share counters, so a preview followed by a sync counts as two runs started.
// Other names give nullptr and touch no run counter.
const char* workflow_counter_for(const std::string& event_name) {
    static const std::pair<const char*, const char*> table[] = {
        {"preview_started", "runs_started"},     {"sync_started", "runs_started"},
        {"workflow_started", "runs_started"},    {"preview_completed", "runs_completed"},
        {"sync_completed", "runs_completed"},    {"workflow_completed", "runs_completed"},
        {"preview_failed", "runs_failed"},       {"sync_failed", "runs_failed"},
        {"workflow_failed", "runs_failed"},      {"preview_cancelled", "runs_cancelled"},
        {"sync_cancelled", "runs_cancelled"},    {"workflow_cancelled", "runs_cancelled"},
    };
    for (const auto& [event, counter] : table) {
        if (event_name == event) return counter;
    }
    return nullptr;
}

// A missing, null or non-text member reads as empty, which matches no event, workflow or error
// code.
std::string text_member(const Json& event, const char* name) {
    const auto it = event.find(name);
    return (it != event.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

} // namespace

Metrics default_metrics() {
    Json metrics = Json::object();
    metrics["schema_version"] = SCHEMA_VERSION;
    metrics["totals"] = Json{{"app_launches", 0}, {"issue_reports_created", 0}};
    Json workflows = Json::object();
    for (auto key : WORKFLOW_KEYS) workflows[std::string(key)] = zero_workflow();
    metrics["workflows"] = std::move(workflows);
    metrics["error_counts"] = Json::object();
    return metrics;
}

Metrics merge_metrics(const nlohmann::ordered_json& payload) {
    Json merged = default_metrics();
    if (!payload.is_object()) return merged;

    const auto version = payload.find("schema_version");
    if (version != payload.end() && version->is_number_integer()) merged["schema_version"] = *version;
    const auto updated = payload.find("last_updated_utc");
    // Null when the payload has no text here; plain default_metrics() lacks the member altogether.
    merged["last_updated_utc"] =
        (updated != payload.end() && updated->is_string()) ? *updated : Json(nullptr);

    if (const auto totals = payload.find("totals"); totals != payload.end()) {
        merged["totals"] = overlay_counters(merged["totals"], *totals);
    }
    if (const auto workflows = payload.find("workflows");
        workflows != payload.end() && workflows->is_object()) {
        // Only the listed workflows are carried over; another entry here is gone after the next
        // write, unlike an extra member inside totals.
        for (auto key : WORKFLOW_KEYS) {
            const auto tool = workflows->find(std::string(key));
            if (tool != workflows->end()) {
                merged["workflows"][std::string(key)] = overlay_counters(zero_workflow(), *tool);
            }
        }
    }

    // The larger value wins rather than the sum, so runs present in both layouts are not counted
    // twice: preview_runs 3 and sync_runs 4 make 7, which lifts a runs_started of 5 to 7 but
    // leaves 9 alone. The old object is not copied into the result, so the next write drops it.
    if (const auto counters = payload.find("counters");
        counters != payload.end() && counters->is_object() && !counters->empty()) {
        Json& totals = merged["totals"];
        raise_to(totals, "app_launches", legacy(*counters, "app_launches"));
        raise_to(totals, "issue_reports_created", legacy(*counters, "issue_reports_created"));
        Json& folder_sync = merged["workflows"]["folder_sync"];
        raise_to(folder_sync, "runs_started",
                 legacy(*counters, "preview_runs") + legacy(*counters, "sync_runs"));
        raise_to(folder_sync, "runs_failed",
                 legacy(*counters, "preview_failures") + legacy(*counters, "sync_failures"));
        raise_to(folder_sync, "runs_cancelled",
                 legacy(*counters, "preview_cancellations") + legacy(*counters, "sync_cancellations"));
    }

    if (const auto errors = payload.find("error_counts");
        errors != payload.end() && errors->is_object()) {
        merged["error_counts"] = *errors;
    }
    return merged;
}

Metrics read_metrics_file(const std::filesystem::path& metrics_file) {
    const auto bytes = detail::read_file_if_exists(metrics_file);
    if (!bytes) return default_metrics();
    // A damaged file starts the counts again rather than stopping the event or the launch.
    const Json payload = Json::parse(*bytes, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) return default_metrics();
    return merge_metrics(payload);
}

Metrics update_metrics(const Metrics& metrics, const Event& event,
                       const std::filesystem::path& metrics_file, const base::UtcClock& clock) {
    Json updated = merge_metrics(metrics);
    const std::string name = text_member(event, "event_name");
    const std::string workflow = text_member(event, "workflow");

    // An ordered_json object stores its members in a vector, so adding a top-level member could
    // leave this reference dangling. The merge has already created the ones indexed below.
    Json& totals = updated["totals"];
    if (name == "app_opened") add_one(totals, "app_launches");
    if (name == "issue_report_exported") add_one(totals, "issue_reports_created");
    // The Folder Sync report counts through its export; other mail links count here.
    if (name == "issue_report_mailto_opened" && workflow != "folder_sync") {
        add_one(totals, "issue_reports_created");
    }

    // An event of an unlisted workflow changes no run counter, yet its error code still counts
    // below.
    if (is_workflow_key(workflow)) {
        if (const char* counter = workflow_counter_for(name)) add_one(updated["workflows"][workflow], counter);
    }

    const std::string code = text_member(event, "error_code");
    if (!code.empty()) add_one(updated["error_counts"], code);

    updated["schema_version"] = SCHEMA_VERSION;
    // Every event moves this time and rewrites the file, even one that raises no counter.
    updated["last_updated_utc"] = utc_iso(clock ? clock() : base::utc_now()).toStdString();
    write_json_atomic(metrics_file, updated);
    return updated;
}

void write_json_atomic(const std::filesystem::path& target, const nlohmann::ordered_json& value) {
    // Serialised before the disk is touched, so a failure here leaves the old file as it was.
    const std::string text = base::write_json(value, {.sort_keys = true, .indent = 2});
    const auto folder = target.parent_path();
    if (!folder.empty()) base::create_private_directories(folder);

    auto temporary = target;
    // The temporary file sits beside the target because a rename cannot cross file systems.
    temporary += ".tmp";
    // Left over from an interrupted write; a link there is removed as a link.
    std::filesystem::remove(temporary);
    base::RemoveOnExit cleanup(temporary);
    {
        base::UniqueFd fd = base::create_exclusive(temporary, base::PRIVATE_FILE_MODE);
        base::write_all(fd.get(), text);
        // Synced before the rename, so a crash cannot leave the target's name on contents that
        // never reached the disk.
        base::fsync_fd(fd.get());
        fd.close();
    }
    // Readers see the old file or the new one, never a part. The temporary name is gone
    // afterwards, so the cleanup is called off.
    std::filesystem::rename(temporary, target);
    cleanup.release();
}

} // namespace quillmere::observability

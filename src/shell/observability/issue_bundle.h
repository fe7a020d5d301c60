#pragma once

// Issue bundles: a folder under observability/reports that describes one failed operation,
// with redacted copies of the logs.

#include "shell/observability/event_schema.h"
#include "shell/observability/failure_classification.h"
#include "shell/observability/log_redaction.h"
#include "shell/observability/usage_metrics.h"

#include "base/cancel.h"
#include "base/error.h"
#include "base/time_format.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <vector>

namespace quillmere::observability {

// What a bundle reads of the launch it describes. The observability session is one; the
// bundle knows only this much of it, so the session can own the export without a cycle.
class IssueBundleSource {
public:
    virtual ~IssueBundleSource() = default;
    virtual const std::filesystem::path& root() const = 0;  // holds error.log
    virtual const QString& app_version() const = 0;
    virtual const QString& session_id() const = 0;
    virtual std::filesystem::path app_log_file() const = 0;
    virtual base::UtcTime now() const = 0;
    virtual Metrics read_metrics() const = 0;
    virtual std::vector<Event> current_session_events() const = 0;
    virtual std::vector<nlohmann::ordered_json> error_summaries() const = 0;

protected:
    IssueBundleSource() = default;
    IssueBundleSource(const IssueBundleSource&) = default;
    IssueBundleSource& operator=(const IssueBundleSource&) = default;
};

struct IssueBundleContext {
    QString workflow{};
    QString sync_mode{};
    QString backend{};
    ObservedFailure failure{};
    QString failure_id{};
    QString user_note{};
    QStringList related_artifacts{};  // artifact_labels of the related files
    std::vector<std::filesystem::path> related_artifact_paths{};  // copied into the bundle, redacted

    bool operator==(const IssueBundleContext&) const = default;
};

struct IssueBundleExport {
    std::filesystem::path archive_path{};  // the bundle folder
    QStringList attached_artifacts{};      // file names written beside bundle.json, in order

    bool operator==(const IssueBundleExport&) const = default;
};

// An export stopped by its cancel check; nothing of it is left in the reports folder.
class IssueBundleCancelled : public OperationCanceled {
public:
    explicit IssueBundleCancelled(const std::string& message) : TracedError(message) {}
};

// Labels of the files that have one, in order (error.log and failed_files.txt only when
// they exist).
QStringList artifact_labels(const std::vector<std::filesystem::path>& paths);

// YYYYMMDDTHHMMSSZ of a UTC time.
QString timestamp_slug(base::UtcTime time);

// The bundle.json object.
nlohmann::ordered_json build_issue_bundle(const IssueBundleSource& session, const IssueBundleContext& context);

// Prunes bundles older than seven days, then writes reports_dir/{timestamp}-issue-bundle
// (replacing one of the same name). The bundle is built in a temporary folder beside it and
// moved into place whole, so the name shows a complete bundle or none. Failures other than
// those of pruning throw; a cancel throws IssueBundleCancelled. Any thread: the source's reads
// must then be safe beside the writes of its own thread.
IssueBundleExport export_issue_bundle(const IssueBundleSource& session, const IssueBundleContext& context,
                                      const std::filesystem::path& reports_dir, const QString& timestamp,
                                      const ShouldCancel& should_cancel = {});

} // namespace quillmere::observability

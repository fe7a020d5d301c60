#include "shell/observability/issue_bundle.h"

#include "shell/observability/app_log.h"
#include "shell/observability/event_schema.h"
#include "shell/observability/text_files.h"

#include "base/json_writer.h"
#include "base/paths.h"
#include "base/safe_file.h"
#include "base/system_error.h"
#include "base/text.h"

#include <QDate>
#include <QSet>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace quillmere::observability {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* BUNDLE_FILE = "bundle.json";
constexpr const char* BUNDLE_SUFFIX = "-issue-bundle";
constexpr const char* ZIP_SUFFIX = "-issue-bundle.zip";
// A bundle being written: ".{timestamp}-issue-bundle.{random}.tmp" beside where it goes.
constexpr const char* TEMPORARY_MARK = "-issue-bundle.";
constexpr const char* TEMPORARY_SUFFIX = ".tmp";
// Redaction checks for a cancel this often, so a long log stops within a few milliseconds.
constexpr qsizetype LINES_PER_CANCEL_CHECK = 2048;

void raise_if_cancelled(const ShouldCancel& should_cancel) {
    base::raise_if_cancelled<IssueBundleCancelled>(should_cancel, "The issue bundle export was cancelled.");
}

bool is_temporary_bundle(const QString& name) {
    return name.startsWith(QLatin1Char('.')) && name.contains(QLatin1String(TEMPORARY_MARK)) &&
           name.endsWith(QLatin1String(TEMPORARY_SUFFIX));
}

std::optional<QDate> leading_date(const QString& name) {
    if (name.size() < 8) return std::nullopt;
    for (qsizetype i = 0; i < 8; ++i) {
        if (name.at(i) < u'0' || name.at(i) > u'9') return std::nullopt;
    }
    const QDate date(name.left(4).toInt(), name.mid(4, 2).toInt(), name.mid(6, 2).toInt());
    if (!date.isValid()) return std::nullopt;
    return date;
}

// Never follows a link: a link named like a bundle is removed as a link, so nothing
// outside the reports folder is touched.
void remove_entry_quietly(const std::filesystem::path& entry) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(entry, ec);
    if (ec) return;
    if (std::filesystem::is_directory(status)) {
        std::filesystem::remove_all(entry, ec);
    } else {
        std::filesystem::remove(entry, ec);
    }
}

// Removes the entries of the folder whose day (none: not one of ours) lies before the cutoff.
template <class DayOf>
void remove_entries_before(const std::filesystem::path& folder, const QDate& cutoff, DayOf day_of) {
    std::vector<std::filesystem::path> doomed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto day = day_of(base::to_qstring(it->path().filename()));
        if (day && *day < cutoff) doomed.push_back(it->path());
    }
    for (const auto& entry : doomed) remove_entry_quietly(entry);
}

void prune_old_bundles(const std::filesystem::path& reports_dir, const QString& timestamp) {
    const auto today = leading_date(timestamp);
    if (!today) return;
    const QDate cutoff = today->addDays(-7);
    for (const char* suffix : {BUNDLE_SUFFIX, ZIP_SUFFIX}) {
        remove_entries_before(reports_dir, cutoff, [suffix](const QString& name) {
            return name.endsWith(QLatin1String(suffix)) ? leading_date(name) : std::nullopt;
        });
    }
    // What an export that was ended by a crash left behind goes by the same rule.
    remove_entries_before(reports_dir, cutoff, [](const QString& name) {
        return is_temporary_bundle(name) ? leading_date(name.mid(1)) : std::nullopt;
    });
}

struct Artifact {
    QString name;
    QString content;
};

QString redacted_content(const std::string& bytes, const ShouldCancel& should_cancel) {
    const auto text = base::decode_utf8_strict(bytes);
    if (!text) return QStringLiteral("[binary artifact omitted]");
    QStringList lines = base::split_lines(*text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i % LINES_PER_CANCEL_CHECK == 0) raise_if_cancelled(should_cancel);
        lines[i] = redact_log_line(lines[i]);
    }
    return lines.join(QLatin1Char('\n'));
}

std::vector<Artifact> gather_artifacts(const IssueBundleSource& session, const IssueBundleContext& context,
                                       const ShouldCancel& should_cancel) {
    std::vector<std::pair<QString, std::filesystem::path>> candidates = {
        {QStringLiteral("app.log"), session.app_log_file()},
        {QStringLiteral("error.log"), error_log_file_path(session.root())},
    };
    for (const auto& path : context.related_artifact_paths) {
        candidates.emplace_back(base::to_qstring(path.filename()), path);
    }
    // bundle.json is reserved, so a related file of that name cannot replace the manifest.
    QSet<QString> taken{QString::fromLatin1(BUNDLE_FILE)};
    std::vector<Artifact> artifacts;
    for (const auto& [name, path] : candidates) {
        if (name.isEmpty() || taken.contains(name)) continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        const auto bytes = detail::read_file_if_exists(path);
        if (!bytes) continue;
        taken.insert(name);
        artifacts.push_back({name, redacted_content(*bytes, should_cancel)});
    }
    return artifacts;
}

Json to_array(const std::vector<Json>& items) {
    Json array = Json::array();
    for (const auto& item : items) array.push_back(item);
    return array;
}

std::string utf8(const QString& text) { return text.toStdString(); }

// Written and synced, so the rename that publishes the bundle never shows a file shorter than it was.
void write_synced_file(const std::filesystem::path& path, std::string_view bytes) {
    base::UniqueFd fd = base::create_exclusive(path, base::PRIVATE_FILE_MODE);
    base::write_all(fd.get(), bytes);
    base::fsync_fd(fd.get());
    fd.close();
}

// Removes a folder tree (or whatever stands at the path, a link as a link) when it goes out of scope.
class RemoveTreeOnExit {
public:
    explicit RemoveTreeOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    RemoveTreeOnExit(const RemoveTreeOnExit&) = delete;
    RemoveTreeOnExit& operator=(const RemoveTreeOnExit&) = delete;
    ~RemoveTreeOnExit() {
        if (!path_.empty()) remove_entry_quietly(path_);
    }
    void release() { path_.clear(); }

private:
    std::filesystem::path path_;
};

// Puts the finished folder in place of the bundle's name in one step: a bundle of the same name (an export
// in the same second) is exchanged for the new one and then removed, so the name always shows a whole bundle.
void publish_folder(const std::filesystem::path& temporary, const std::filesystem::path& folder) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    if (error == EEXIST) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) {
            remove_entry_quietly(temporary);  // now the replaced bundle
            return;
        }
        error = errno;
    }
    if (error != EINVAL && error != ENOSYS) base::throw_errno(error, "cannot move the issue bundle to", folder);
    // A file system without renameat2's flags: the old bundle goes first, then the new one moves in.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder))) std::filesystem::remove_all(folder);
    std::filesystem::rename(temporary, folder);
}

} // namespace

QStringList artifact_labels(const std::vector<std::filesystem::path>& paths) {
    QStringList labels;
    for (const auto& path : paths) {
        const QString name = base::to_qstring(path.filename()).toLower();
        std::error_code ec;
        const bool exists = std::filesystem::exists(path, ec);
        if (name == QLatin1String("app.log")) {
            labels.append(QStringLiteral("app_runtime_log_available_locally"));
        } else if (name == QLatin1String("folder_sync.log")) {
            labels.append(QStringLiteral("sync_backend_log_available_locally"));
        } else if (name == QLatin1String("diff_files.txt")) {
            labels.append(QStringLiteral("diff_report_available_locally"));
        } else if (name == QLatin1String("error.log") && exists) {
            labels.append(QStringLiteral("detailed_error_log_available_locally"));
        } else if (name == QLatin1String("failed_files.txt") && exists) {
            labels.append(QStringLiteral("failed_files_list_available_locally"));
        }
    }
    return labels;
}

QString timestamp_slug(base::UtcTime time) {
    QString text = base::format_utc_iso(time, base::ZoneSuffix::Z, base::Fraction::WholeSeconds);
    text.remove(QLatin1Char('-'));
    text.remove(QLatin1Char(':'));
    return text;
}

nlohmann::ordered_json build_issue_bundle(const IssueBundleSource& session, const IssueBundleContext& context) {
    Json manifest = Json::object();
    manifest["workflow"] = utf8(context.workflow);
    manifest["sync_mode"] = utf8(context.sync_mode);
    manifest["backend"] = utf8(context.backend);
    manifest["failure_id"] = utf8(context.failure_id);
    manifest["app_version"] = utf8(session.app_version());
    manifest["session_id"] = utf8(session.session_id());
    manifest["os_family"] = utf8(os_family());
    manifest["os_version"] = utf8(os_version());
    manifest["packaging_mode"] = utf8(packaging_mode());

    const QString note = context.user_note.trimmed();
    Json notes = Json::object();
    notes["has_user_note"] = !note.isEmpty();
    notes["user_note"] = note.isEmpty() ? Json(nullptr) : Json(utf8(note));

    const ObservedFailure& failure = context.failure;
    Json reported = Json::object();
    reported["error_code"] = utf8(failure.error_code);
    reported["error_stage"] = utf8(failure.error_stage);
    reported["backend"] = utf8(failure.backend);
    reported["is_retryable"] = failure.is_retryable;
    reported["user_action_context"] = utf8(failure.user_action_context);
    // Pass-through messages come from outside (a provider's text) and may name paths.
    reported["safe_message"] = utf8(redact_log_line(failure.safe_message));

    Json bundle = Json::object();
    bundle["schema_version"] = SCHEMA_VERSION;
    bundle["manifest"] = std::move(manifest);
    bundle["user_notes"] = std::move(notes);
    bundle["reported_failure"] = std::move(reported);
    bundle["session_error_summaries"] = to_array(session.error_summaries());
    bundle["current_session_events"] = to_array(session.current_session_events());
    bundle["rolling_summary"] = session.read_metrics();
    bundle["created_at_utc"] = utf8(utc_iso(session.now()));
    return bundle;
}

IssueBundleExport export_issue_bundle(const IssueBundleSource& session, const IssueBundleContext& context,
                                      const std::filesystem::path& reports_dir, const QString& timestamp,
                                      const ShouldCancel& should_cancel) {
    prune_old_bundles(reports_dir, timestamp);
    raise_if_cancelled(should_cancel);

    const auto folder = reports_dir / QString(timestamp + QLatin1String(BUNDLE_SUFFIX)).toStdString();
    base::create_private_directories(reports_dir);
    // Built beside its place and moved there whole: a failed or cancelled export leaves nothing behind.
    const auto temporary = base::temporary_sibling(folder);
    if (::mkdir(temporary.c_str(), base::PRIVATE_FOLDER_MODE) != 0) {
        base::throw_errno(errno, "cannot create the issue bundle folder", temporary);
    }
    RemoveTreeOnExit cleanup(temporary);

    const auto artifacts = gather_artifacts(session, context, should_cancel);
    raise_if_cancelled(should_cancel);
    const Json bundle = build_issue_bundle(session, context);
    write_synced_file(temporary / BUNDLE_FILE, base::write_json(bundle, {.sort_keys = true, .indent = 2}));

    IssueBundleExport result{.archive_path = folder, .attached_artifacts = {}};
    for (const auto& artifact : artifacts) {
        raise_if_cancelled(should_cancel);
        write_synced_file(temporary / artifact.name.toStdString(), artifact.content.toStdString());
        result.attached_artifacts.append(artifact.name);
    }
    raise_if_cancelled(should_cancel);
    base::fsync_directory(temporary);
    publish_folder(temporary, folder);
    cleanup.release();
    base::fsync_directory(reports_dir);
    return result;
}

} // namespace quillmere::observability

/*
 * Opens or reveals selected preview rows and tells the user how each went. A call first resolves
 * the rows to paths or web links on the caller's thread, then run_in_background does the slow part
 * on a pool thread and collects one outcome per row, in row order. The outcomes travel back
 * through the Mailbox to the receiver's thread, where a report method matches them to the rows by
 * index and writes the status line, log and message dialog. The pool work touches no member of
 * PreviewRowActions, so the actions may be destroyed while it runs.
 */
#include "folder_sync/ui/results_row_actions.h"

#include "folder_sync/engine/config/config_models.h"

#include "base/paths.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/platform_texts.h"
#include "shell/ui/preview_dashboard.h"
#include "storage/dropbox/client_config.h"
#include "storage/google_drive/settings.h"
#include "storage/ui/cloud_file_pages.h"

#include <QMetaObject>
#include <QThreadPool>

#include <mutex>
#include <set>
#include <system_error>

namespace quillmere::folder_sync {
namespace fs = std::filesystem;
namespace {

// A local location without a path of its own falls back to the configured one, so a local side has
// its local_root set in both cases; act_on_local_rows dereferences it without a check.
PreviewSide side_of_location(const storage::StorageLocation& location, const fs::path& path) {
    if (location.is_local()) return PreviewSide{.local_root = location.local_path().value_or(path)};
    return PreviewSide{.provider_key = storage::normalize_provider_key(location.provider())};
}

QString file_name(const PreviewFileRow& row) { return base::display_path(row.path.filename()); }

} // namespace

PreviewSides PreviewSides::of(const SyncConfig& config) {
    return {.source = side_of_location(config.source_location(), config.source()),
            .target = side_of_location(config.target_location(), config.target())};
}

const PreviewSide& PreviewSides::side_of(const PreviewFileRow& row) const {
    // The kind "extra" marks a target-only row. New, changed, unchanged and synced rows are looked
    // up in the source, so a synced row still opens the source's file and not the copy in the
    // target.
    return row.kind == QLatin1String("extra") ? target : source;
}

QString provider_display_name(const QString& provider_key) {
    // The key is normalized for the comparison only; an unknown provider is shown the way the
    // caller wrote it.
    const QString key = storage::normalize_provider_key(provider_key);
    if (key == QLatin1String(storage::dropbox::DROPBOX_PROVIDER_KEY)) return QStringLiteral("Dropbox");
    if (key == storage::google_drive::GOOGLE_DRIVE_PROVIDER_KEY) return QStringLiteral("Google Drive");
    return provider_key;
}

std::optional<QUrl> cloud_row_url(const PreviewFileRow& row, const QString& provider_key) {
    if (row.item_id.isEmpty()) return std::nullopt;
    // A row's path is relative to the sync folder, not the provider's: only the item's own link or id says
    // where its page is.
    return storage::ui::cloud_file_web_page(provider_key, {.item_id = row.item_id, .web_view_link = row.web_view_link});
}

// The wording of one local action; {name} is the file name, the counts are filled in order.
struct PreviewRowActions::LocalTexts {
    // The single-row texts take just the file name. The "several" texts take numbers through
    // chained arg() calls, each of which fills the lowest marker left, so the markers must keep
    // the order done, selected, issues.
    QString window_title;
    QString missing_status;
    QString failed_title;
    QString failed_status;
    QString missing_line;      // %1 file name
    QString failed_line;       // %1 file name
    QString done_line;         // %1 file name
    QString several_issues_status;  // %1 done, %2 selected, %3 issues
    QString several_issues_line;
    QString several_done_status;    // %1 done
    QString several_done_line;
    bool failure_summary_is_parent = false;
};

// Where a pool thread posts an outcome: the receiver while the actions exist, nothing after.
struct PreviewRowActions::Mailbox {
    // Guards receiver. A post holds it across invokeMethod and the destructor holds it while
    // clearing the pointer, so the receiver cannot be destroyed in the middle of a post.
    std::mutex mutex;
    QObject* receiver = nullptr;

    // The call is queued and never run in place, so the lock is not held while a report runs, and
    // the report runs on the receiver's thread whichever thread posted it.
    void post(std::function<void()> deliver) {
        const std::lock_guard lock(mutex);
        // A posted call still waiting when the receiver goes is dropped with it.
        if (receiver != nullptr) QMetaObject::invokeMethod(receiver, std::move(deliver), Qt::QueuedConnection);
    }
};

// Missing options are filled in before file_actions_ is built from them. The receiver belongs to
// the thread that constructs it, so these actions must be created on the GUI thread for the
// reports to arrive there.
PreviewRowActions::PreviewRowActions(RowActionHost host, RowActionOptions options)
    : host_(std::move(host)), options_(std::move(options)), mailbox_(std::make_shared<Mailbox>()),
      receiver_(std::make_unique<QObject>()) {
    if (!options_.desktop_opener) options_.desktop_opener = shell::system_desktop_opener();
    if (!options_.reveal_launcher) options_.reveal_launcher = shell::waiting_program_launcher();
    file_actions_ = std::make_shared<shell::FileActions>(shell::FileActionOptions{
        .opener = options_.desktop_opener, .launcher = options_.reveal_launcher, .platform = options_.platform});
    mailbox_->receiver = receiver_.get();
}

// Does not wait for running work. Clearing the pointer under the lock makes later posts do
// nothing, while the pool task's own share keeps the mailbox itself alive. receiver_ is the last
// member declared and so the first destroyed, which drops the calls already queued before the
// members they would use are gone.
PreviewRowActions::~PreviewRowActions() {
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->receiver = nullptr;
}

bool PreviewRowActions::is_cloud_row(const PreviewFileRow& row, const PreviewSides& sides) const {
    // Either sign is enough: the row carries a remote item, or the side it belongs to is a
    // provider's folder. A row that passes as local therefore has a local_root.
    return row.is_remote() || !sides.side_of(row).is_local();
}

QString PreviewRowActions::provider_of(const PreviewFileRow& row, const PreviewSides& sides) const {
    const PreviewSide& side = sides.side_of(row);
    // The side's provider wins; the row's own name is the fallback for a remote row that lies on a
    // local side.
    if (!side.is_local()) return provider_display_name(side.provider_key);
    return shell::preview_row_provider_name(row);
}

void PreviewRowActions::run_in_background(std::function<Outcomes()> work, std::function<void(const Outcomes&)> report) {
    // A plain int is enough: it goes up here on the caller's thread and down in the delivered call
    // on the receiver's thread, which are the same one. The pool thread never touches it.
    ++running_;
    QThreadPool::globalInstance()->start(
        [this, mailbox = mailbox_, work = std::move(work), report = std::move(report)]() mutable {
            Outcomes outcomes;
            // If the work throws, the outcomes stay empty but are still posted; otherwise busy()
            // would remain true for good. The reports count an outcome that is not there as a
            // failure.
            shell::run_guarded([&] { outcomes = work(); });
            // `this` is reached only through the receiver, which lives exactly as long.
            mailbox->post([this, report = std::move(report), outcomes = std::move(outcomes)] {
                // Lowered before the report, so busy() is already up to date while the report runs
                // and stays right if the report throws.
                --running_;
                shell::run_guarded([&] { report(outcomes); });
            });
        });
}

void PreviewRowActions::open_rows(const QList<PreviewFileRow>& rows, const PreviewSides& sides) {
    if (rows.isEmpty()) return;
    QList<PreviewFileRow> cloud;
    for (const PreviewFileRow& row : rows) {
        if (is_cloud_row(row, sides)) cloud.append(row);
    }
    // Local rows of a mixed selection are left out without a message, and the counts told later
    // leave them out too: two local and three cloud rows are reported as 3 selected.
    if (!cloud.isEmpty()) {
        open_cloud_rows(cloud, sides);
        return;
    }
    // Shared by all calls because nothing in it varies; the reveal texts contain the file
    // manager's name and are built for each call.
    static const LocalTexts texts{
        .window_title = QStringLiteral("Open File"),
        .missing_status = QStringLiteral("Open failed: preview file is no longer available."),
        .failed_title = QStringLiteral("The selected preview file could not be opened automatically."),
        .failed_status = QStringLiteral("Open failed: file could not be opened automatically."),
        .missing_line = QStringLiteral("Open failed: %1 is no longer available"),
        .failed_line = QStringLiteral("Open failed: %1 could not be opened automatically"),
        .done_line = QStringLiteral("Opened file: %1"),
        .several_issues_status = QStringLiteral("Opened %1 of %2 selected files. %3 could not be opened."),
        .several_issues_line = QStringLiteral("Opened %1 of %2 selected preview files; %3 were unavailable or failed."),
        .several_done_status = QStringLiteral("Opened %1 selected files."),
        .several_done_line = QStringLiteral("Opened %1 selected preview files."),
    };
    // The action captures a share of file_actions_, not this, because it runs on a pool thread and
    // may still be at work after these actions are gone.
    act_on_local_rows(rows, sides, texts,
                      [actions = file_actions_](const fs::path& path) { return actions->open_local(path); });
}

void PreviewRowActions::reveal_rows(const QList<PreviewFileRow>& rows, const PreviewSides& sides) {
    if (rows.isEmpty()) return;
    // The whole selection is checked before any work starts, so a cloud row at the end does not
    // leave the earlier rows already revealed.
    for (const PreviewFileRow& row : rows) {
        if (is_cloud_row(row, sides)) {
            host_.set_status(QStringLiteral("Reveal is only available for local preview rows."), true);
            return;
        }
    }
    const QString manager = shell::file_manager_name(options_.platform);
    const LocalTexts texts{
        .window_title = QStringLiteral("Reveal in ") + manager,
        .missing_status = QStringLiteral("Reveal failed: preview file is no longer available."),
        .failed_title = QStringLiteral("The selected preview file could not be revealed automatically."),
        .failed_status = QStringLiteral("Reveal failed: file could not be revealed automatically."),
        .missing_line = QStringLiteral("Reveal failed: %1 is no longer available"),
        .failed_line = QStringLiteral("Reveal failed: %1 could not be revealed automatically"),
        .done_line = QStringLiteral("Revealed file in ") + manager + QStringLiteral(": %1"),
        .several_issues_status = QStringLiteral("Revealed %1 of %2 selected files. %3 could not be revealed."),
        .several_issues_line = QStringLiteral("Revealed %1 of %2 selected preview files; %3 were unavailable or failed."),
        .several_done_status = QStringLiteral("Revealed %1 selected files in ") + manager + QLatin1Char('.'),
        .several_done_line = QStringLiteral("Revealed %1 selected preview files in ") + manager + QLatin1Char('.'),
        .failure_summary_is_parent = true,
    };
    act_on_local_rows(rows, sides, texts,
                      [actions = file_actions_](const fs::path& path) { return actions->reveal(path); });
}

void PreviewRowActions::act_on_local_rows(const QList<PreviewFileRow>& rows, const PreviewSides& sides,
                                          const LocalTexts& texts, std::function<bool(const fs::path&)> act) {
    std::vector<fs::path> paths;
    paths.reserve(static_cast<std::size_t>(rows.size()));
    // Callers must have ruled out cloud rows, since local_root is dereferenced here. The row's
    // path has to be relative: joining an absolute path would replace the root instead of
    // extending it.
    for (const PreviewFileRow& row : rows) paths.push_back(*sides.side_of(row).local_root / row.path);
    run_in_background(
        [paths, act = std::move(act)] {
            Outcomes outcomes;
            for (const fs::path& path : paths) {
                std::error_code error;
                // The error_code overload does not throw; a file whose check fails with an error
                // is treated as missing, and the action is not tried on it.
                if (!fs::exists(path, error)) {
                    outcomes.push_back(Outcome::missing);
                    continue;
                }
                bool done = false;
                // One row that throws fails alone; the others are still acted on.
                shell::run_guarded([&] { done = act(path); });
                outcomes.push_back(done ? Outcome::done : Outcome::failed);
            }
            return outcomes;
        },
        [this, texts, paths](const Outcomes& outcomes) { report_local_rows(texts, paths, outcomes); });
}

void PreviewRowActions::report_local_rows(const LocalTexts& texts, const std::vector<fs::path>& paths,
                                          const Outcomes& outcomes) {
    // One selected row gets its own status line, and a message dialog if it went wrong. With
    // several rows each problem is only logged, successes are counted, and one summary closes the
    // run, so a large selection does not raise a row of dialogs.
    const bool single = paths.size() == 1;
    qsizetype done = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const fs::path& path = paths[i];
        const QString name = base::to_qstring(path.filename());
        // The list can be shorter than the paths when the work was cut off by an exception; rows
        // without an outcome count as failed.
        const Outcome outcome = i < outcomes.size() ? outcomes[i] : Outcome::failed;
        if (outcome == Outcome::missing) {
            host_.log_activity(texts.missing_line.arg(name));
            if (single) {
                host_.show_message({.window_title = texts.window_title,
                                    .title = QStringLiteral("The selected preview file is no longer available."),
                                    .summary = base::display_path(path)});
                host_.set_status(texts.missing_status, true);
            }
            continue;
        }
        if (outcome == Outcome::failed) {
            host_.log_activity(texts.failed_line.arg(name));
            if (single) {
                // A failed reveal names the folder and a failed open the file: for
                // /data/docs/a.txt the summary is /data/docs or the full path.
                host_.show_message({.window_title = texts.window_title,
                                    .title = texts.failed_title,
                                    .summary = base::display_path(texts.failure_summary_is_parent ? path.parent_path() : path)});
                host_.set_status(texts.failed_status, true);
            }
            continue;
        }
        ++done;
        if (single) {
            const QString line = texts.done_line.arg(name);
            host_.log_activity(line);
            host_.set_status(line, false);
        }
    }
    if (single) return;
    const auto selected = static_cast<qsizetype>(paths.size());
    // Missing and failed rows are counted together: of 5 rows with 3 done, 1 missing and 1 failed,
    // the status says 3 of 5 were opened and 2 could not be.
    const qsizetype issues = selected - done;
    if (issues > 0) {
        host_.set_status(texts.several_issues_status.arg(done).arg(selected).arg(issues), true);
        host_.log_activity(texts.several_issues_line.arg(done).arg(selected).arg(issues));
    } else {
        host_.set_status(texts.several_done_status.arg(done), false);
        host_.log_activity(texts.several_done_line.arg(done));
    }
}

void PreviewRowActions::open_cloud_rows(const QList<PreviewFileRow>& rows, const PreviewSides& sides) {
    // Both lists run parallel to rows. They are filled before the work starts, so the pool thread
    // needs just the links and the report needs no sides.
    QStringList providers;
    std::vector<std::optional<QUrl>> urls;
    for (const PreviewFileRow& row : rows) {
        providers.append(provider_of(row, sides));
        // A cloud item on a side that is a local folder does not add up; it is not opened.
        const PreviewSide& side = sides.side_of(row);
        urls.push_back(cloud_row_url(row, side.is_local() ? QString() : side.provider_key));
    }
    run_in_background(
        [urls, actions = file_actions_] {
            Outcomes outcomes;
            for (const std::optional<QUrl>& url : urls) {
                bool opened = false;
                // A row without a link is never passed to the opener, but it still adds a failed
                // outcome so that later outcomes keep the index of their row.
                if (url) shell::run_guarded([&] { opened = actions->open_web(*url); });
                outcomes.push_back(opened ? Outcome::done : Outcome::failed);
            }
            return outcomes;
        },
        [this, rows, providers](const Outcomes& outcomes) { report_cloud_rows(rows, providers, outcomes); });
}

void PreviewRowActions::report_cloud_rows(const QList<PreviewFileRow>& rows, const QStringList& providers,
                                          const Outcomes& outcomes) {
    // Collects the provider names to decide how the summary for several rows words them;
    // duplicates fall together.
    const std::set<QString> distinct(providers.begin(), providers.end());
    qsizetype opened = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const PreviewFileRow& row = rows[i];
        const QString& provider = providers[i];
        const bool ok = static_cast<std::size_t>(i) < outcomes.size() && outcomes[static_cast<std::size_t>(i)] == Outcome::done;
        const QString name = file_name(row);
        if (ok) {
            ++opened;
            if (rows.size() == 1) {
                // Passing both values in one arg() call fills the markers in a single pass, so a
                // file name that itself contains "%1" or "%2" is shown unchanged.
                const QString line = QStringLiteral("Opened in %1: %2").arg(provider, name);
                host_.log_activity(line);
                host_.set_status(line, false);
            }
            continue;
        }
        host_.log_activity(QStringLiteral("Open failed: %1 could not be opened in %2").arg(name, provider));
        if (rows.size() == 1) {
            host_.show_message({.window_title = QStringLiteral("Open in ") + provider,
                                .title = QStringLiteral("The selected %1 file could not be opened automatically.").arg(provider),
                                .summary = row.posix_path()});
            host_.set_status(QStringLiteral("Open failed: %1 file could not be opened automatically.").arg(provider), true);
        }
    }
    if (rows.size() == 1) return;
    // Two rows on Google Drive give "Opened 2 selected Google Drive files."; one there and one on
    // Dropbox give "Opened 2 selected cloud files."
    const QString where = distinct.size() == 1 ? *distinct.begin() : QStringLiteral("cloud");
    const qsizetype failed = rows.size() - opened;
    if (failed > 0) {
        host_.set_status(QStringLiteral("Opened %1 of %2 selected %3 files. %4 could not be opened.")
                             .arg(opened).arg(rows.size()).arg(where).arg(failed),
                         true);
        host_.log_activity(
            QStringLiteral("Opened %1 of %2 selected %3 files; %4 failed.").arg(opened).arg(rows.size()).arg(where).arg(failed));
    } else {
        const QString text = QStringLiteral("Opened %1 selected %2 files.").arg(opened).arg(where);
        host_.set_status(text, false);
        host_.log_activity(text);
    }
}

} // namespace quillmere::folder_sync

// The window's selection rules and what the person does with rows: keep, delete, open, reveal, and the
// bulk cleanup.

#include "duplicate_finder/ui/duplicate_finder_window.h"

#include "duplicate_finder/ui/dialogs.h"
#include "duplicate_finder/ui/row_visuals.h"
#include "duplicate_finder/ui/window_texts.h"

#include "base/number_format.h"
#include "base/paths.h"
#include "shell/core/app_platform_dirs.h"
#include "shell/core/slot_guard.h"
#include "shell/observability/app_log.h"
#include "shell/ui/app_style.h"
#include "shell/ui/desktop_opener.h"
#include "shell/ui/progress_widgets.h"
#include "storage/dropbox/file_tree.h"
#include "storage/google_drive/file_tree.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QSysInfo>

#include <algorithm>

namespace fs = std::filesystem;

namespace quillmere::duplicate_finder::ui {
namespace {

enum class MenuEntry { open = 1, reveal, keep, remove };

QString item_path(const QTreeWidgetItem* item) { return item->data(0, TREE_ITEM_PATH_ROLE).toString(); }
QString item_provider(const QTreeWidgetItem* item) { return item->data(0, TREE_ITEM_PROVIDER_ROLE).toString(); }
QString item_last_action(const QTreeWidgetItem* item) { return item->data(0, TREE_ITEM_LAST_ACTION_ROLE).toString(); }
QString file_name_of(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return base::display_path(name.isEmpty() ? path : name);
}
// By the path's bytes: Qt would look up a name that is not UTF-8 as another one.
bool local_path_exists(const QString& path) {
    std::error_code ignored;
    return fs::exists(base::to_path(path), ignored);
}

QString provider_label(const QString& provider) { return cloud_provider_name({provider}); }

QString menu_stylesheet() {
    const QString radius = QString::number(shell::GLOBAL_CORNER_RADIUS_PX);
    return QStringLiteral(
               "QMenu { background: #ffffff; border: 1px solid #d0d5dd; border-radius: %1px; padding: 6px; }"
               "QMenu::item { background: transparent; border-radius: %1px; color: #101828; margin: 2px 0px; "
               "padding: 8px 14px; }"
               "QMenu::item:selected { background: #dbeafe; color: #175cd3; }"
               "QMenu::item:disabled { color: #98a2b3; }"
               "QMenu::separator { background: #e4e7ec; height: 1px; margin: 6px 4px; }")
        .arg(radius);
}

bool host_is_or_under(const QString& host, const QString& domain) {
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

} // namespace

// ---- Desktop ------------------------------------------------------------------------------------------

bool FileActions::open_local(const fs::path& path) {
    return QDesktopServices::openUrl(base::local_file_url(fs::absolute(path)));
}

bool FileActions::reveal(const fs::path& path) {
    const fs::path absolute = fs::absolute(path);
    const QString platform = QSysInfo::productType();
    if (platform == QLatin1String("macos") || platform == QLatin1String("osx")) {
        return QProcess::startDetached(QStringLiteral("open"), {QStringLiteral("-R"), base::to_qstring(absolute)});
    }
    if (platform == QLatin1String("windows")) {
        return QProcess::startDetached(QStringLiteral("explorer"),
                                       {QStringLiteral("/select,") + QDir::toNativeSeparators(base::to_qstring(absolute))});
    }
    // An absolute folder path cannot be taken for an option of the opener.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {base::opener_argument(absolute.parent_path())});
}

bool FileActions::open_web(const QUrl& url) {
    return shell::open_external_link(*shell::system_desktop_opener(), url);
}

bool is_provider_web_page(const QString& provider, const QUrl& url) {
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty()) return false;
    if (url.port(443) != 443) return false;
    const QString host = url.host().toLower();
    if (provider == QLatin1String("dropbox")) return host_is_or_under(host, QStringLiteral("dropbox.com"));
    if (provider == QLatin1String("google_drive")) return host_is_or_under(host, QStringLiteral("google.com"));
    return false;
}

std::optional<QUrl> cloud_file_page(const QString& provider, const QString& path, const QString& item_id,
                                    const QString& web_link) {
    QString address;
    try {
        if (provider == QLatin1String("dropbox")) {
            std::optional<QString> display;
            if (!path.isEmpty()) display = base::posix_qstring(base::to_path(path));
            address = storage::dropbox::open_dropbox_file_url({.path_display = display, .web_view_link = web_link});
        } else {
            // The id becomes one path segment whatever it holds.
            address = storage::google_drive::open_google_drive_file_url(
                QString::fromLatin1(QUrl::toPercentEncoding(item_id)), web_link);
        }
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!is_provider_web_page(provider, url)) return std::nullopt;
    return url;
}

// ---- Selection ----------------------------------------------------------------------------------------

QList<QTreeWidgetItem*> DuplicateFinderWindow::selected_file_items() const {
    QList<QTreeWidgetItem*> items;
    for (QTreeWidgetItem* item : tree_->selectedItems()) {
        if (item->parent() != nullptr && !item_path(item).isEmpty()) items.append(item);
    }
    return items;
}

QTreeWidgetItem* DuplicateFinderWindow::single_selected_file_item() const {
    const QList<QTreeWidgetItem*> items = selected_file_items();
    return items.size() == 1 ? items.front() : nullptr;
}

bool DuplicateFinderWindow::is_openable(const QTreeWidgetItem* item) const {
    if (item_path(item).isEmpty()) return false;
    const QString action = item_last_action(item);
    if (action == QLatin1String("delete_succeeded") || action == QLatin1String("missing_at_delete_time")) return false;
    if (item_provider(item) != QLatin1String("local")) return !item->data(0, TREE_ITEM_ITEM_ID_ROLE).toString().isEmpty();
    return local_path_exists(item_path(item));
}

QList<QTreeWidgetItem*> DuplicateFinderWindow::selected_cloud_items() const {
    QList<QTreeWidgetItem*> items;
    for (QTreeWidgetItem* item : selected_file_items()) {
        if (is_openable(item) && item_provider(item) != QLatin1String("local") &&
            !item->data(0, TREE_ITEM_ITEM_ID_ROLE).toString().isEmpty()) {
            items.append(item);
        }
    }
    return items;
}

std::optional<std::pair<std::int64_t, std::int64_t>> DuplicateFinderWindow::action_target() const {
    QTreeWidgetItem* item = single_selected_file_item();
    if (item == nullptr || worker_running()) return std::nullopt;
    const std::int64_t group_id = item_group_id(item);
    const std::int64_t file_id = item_file_id(item);
    if (group_id == 0 || file_id == 0) return std::nullopt;
    if (item->data(0, TREE_ITEM_GROUP_CLEANUP_STATE_ROLE).toString() != QLatin1String("not_started")) return std::nullopt;
    if (item->data(0, TREE_ITEM_IS_SELECTED_KEEP_ROLE).toBool()) return std::nullopt;
    return std::make_pair(group_id, file_id);
}

void DuplicateFinderWindow::refresh_selection_state() {
    refresh_selection_visuals();
    refresh_guidance();
}

void DuplicateFinderWindow::refresh_selection_visuals() {
    // Only rows whose selection changed are restyled: restyling every loaded row made large runs stall.
    std::set<QTreeWidgetItem*> now;
    for (QTreeWidgetItem* item : tree_->selectedItems()) {
        if (item->parent() != nullptr) now.insert(item);
    }
    for (QTreeWidgetItem* item : visually_selected_) {
        if (!now.contains(item)) refresh_file_item_visual(tree_, item);
    }
    for (QTreeWidgetItem* item : now) {
        if (!visually_selected_.contains(item)) refresh_file_item_visual(tree_, item);
    }
    visually_selected_ = std::move(now);
}

void DuplicateFinderWindow::refresh_guidance() {
    const QList<QTreeWidgetItem*> files = selected_file_items();
    if (tree_->selectedItems().isEmpty()) {
        if (tree_->topLevelItemCount() == 0) {
            set_page_status(QString::fromLatin1(PRE_SCAN_GUIDANCE_TEXT));
            return;
        }
        set_page_status(
            QString::fromLatin1(expanded_groups_ > 0 ? EXPANDED_GROUP_GUIDANCE_TEXT : COLLAPSED_GROUP_GUIDANCE_TEXT));
        return;
    }
    if (files.size() > 1) {
        set_page_status(QString::fromLatin1(MULTIPLE_FILES_GUIDANCE_TEXT));
        return;
    }
    QTreeWidgetItem* item = files.isEmpty() ? tree_->selectedItems().front() : files.front();
    set_page_status(file_row_guidance({.is_selected_keep = item->data(0, TREE_ITEM_IS_SELECTED_KEEP_ROLE).toBool(),
                                       .is_scan_recommended = item->data(0, TREE_ITEM_IS_SCAN_RECOMMENDED_ROLE).toBool(),
                                       .last_action = item_last_action(item)}));
}

// ---- Context menu -------------------------------------------------------------------------------------

std::unique_ptr<QMenu> DuplicateFinderWindow::build_context_menu(const QPoint& viewport_pos) {
    if (worker_running()) return nullptr;
    const std::vector<std::int64_t> remembered = tree_->take_context_menu_selection();
    if (!remembered.empty()) {
        tree_->clearSelection();
        for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = tree_->topLevelItem(g);
            for (int c = 0; c < group->childCount(); ++c) {
                QTreeWidgetItem* child = group->child(c);
                if (std::find(remembered.begin(), remembered.end(), item_file_id(child)) != remembered.end()) {
                    child->setSelected(true);
                }
            }
        }
    }
    QTreeWidgetItem* under = tree_->itemAt(viewport_pos);
    if (under == nullptr || under->parent() == nullptr) return nullptr;
    if (!under->isSelected()) {
        tree_->clearSelection();
        tree_->setCurrentItem(under);
        under->setSelected(true);
    }
    const QList<QTreeWidgetItem*> files = selected_file_items();
    if (files.isEmpty()) return nullptr;

    const int openable = static_cast<int>(std::count_if(files.begin(), files.end(), [this](QTreeWidgetItem* i) {
        return is_openable(i);
    }));
    QStringList cloud_providers;
    for (QTreeWidgetItem* item : selected_cloud_items()) cloud_providers.append(item_provider(item));

    auto menu = std::make_unique<QMenu>(tree_);
    menu->setStyleSheet(menu_stylesheet());
    QAction* open = menu->addAction(open_action_label(openable, cloud_providers));
    open->setData(static_cast<int>(MenuEntry::open));
    open->setEnabled(openable > 0);
    QAction* reveal = menu->addAction(reveal_action_label(openable));
    reveal->setData(static_cast<int>(MenuEntry::reveal));
    reveal->setEnabled(openable > 0 && cloud_providers.isEmpty());
    menu->addSeparator();
    const bool has_target = action_target().has_value();
    QAction* keep = menu->addAction(QStringLiteral("Keep selected file"));
    keep->setData(static_cast<int>(MenuEntry::keep));
    keep->setEnabled(has_target);
    QAction* remove = menu->addAction(QStringLiteral("Delete selected file"));
    remove->setData(static_cast<int>(MenuEntry::remove));
    remove->setEnabled(has_target);
    return menu;
}

QAction* DuplicateFinderWindow::exec_context_menu(QMenu* menu, const QPoint& global_pos) { return menu->exec(global_pos); }

void DuplicateFinderWindow::show_context_menu(const QPoint& viewport_pos) {
    std::unique_ptr<QMenu> menu = build_context_menu(viewport_pos);
    if (!menu) return;
    QAction* chosen = exec_context_menu(menu.get(), tree_->viewport()->mapToGlobal(viewport_pos));
    if (chosen == nullptr || !chosen->isEnabled()) return;
    switch (static_cast<MenuEntry>(chosen->data().toInt())) {
    case MenuEntry::open: open_selected_files(); break;
    case MenuEntry::reveal: reveal_selected_files(); break;
    case MenuEntry::keep: keep_selected_file(); break;
    case MenuEntry::remove: delete_selected_file(); break;
    }
}

// ---- Keep and delete ----------------------------------------------------------------------------------

void DuplicateFinderWindow::keep_selected_file() {
    const auto target = action_target();
    if (!repository_ || !target) return;
    const QString path = item_path(single_selected_file_item());
    if (!repository_->set_recommended_keep(target->first, target->second)) return;
    refresh_group_after_keep(target->first, target->second);
    set_status(QStringLiteral("Selected keep updated for the duplicate group."));
    log_activity(QStringLiteral("Keeping ") + path + QStringLiteral(" in this duplicate group."));
}

void DuplicateFinderWindow::delete_selected_file() {
    const auto target = action_target();
    QTreeWidgetItem* item = single_selected_file_item();
    if (!repository_ || !target || item == nullptr) return;
    const QString path = item_path(item);
    if (!confirm_delete_selected_file(*dialogs_, this, path)) return;
    const fs::path log_file = observability::app_log_file_path(options_.environment.resolved_observability_root());
    const DuplicateSingleDeleteSummary summary = repository_->delete_selected_file(target->first, target->second, log_file);
    last_cleanup_log_file_ = summary.log_file;
    if (summary.failure_reason) {
        set_status(*summary.failure_reason, true);
        log_activity(QStringLiteral("Failed to delete ") + path + QStringLiteral(": ") + *summary.failure_reason);
        return;
    }
    reload_and_restore(summary.current_keep_file_id);
    const DeleteReport report = single_delete_report(summary, path);
    set_status(report.status, false, report.kind);
    log_activity(report.activity);
}

void DuplicateFinderWindow::delete_keep_newest() {
    if (!repository_ || !run_session_ || cleanup_running()) {
        show_not_supported(*dialogs_, this);
        return;
    }
    if (scan_running()) return;
    const DuplicateRunSummary summary = repository_->load_run_summary();
    const QString size = format_file_size(summary.remaining_reclaimable_bytes);
    if (!confirm_keep_newest(*dialogs_, this, summary.pending_group_count, size)) return;

    auto* worker = new DuplicateCleanupWorker(run_session_->database_path, run_session_->run_id, options_.environment);
    connect(worker, &DuplicateCleanupWorker::completed, this,
            shell::guarded_slot([this](const DuplicateCleanupSummary& s) { on_cleanup_completed(s); }));
    connect(worker, &DuplicateWorker::canceled, this,
            shell::guarded_slot([this](const QString& m) { on_worker_canceled(m); }));
    connect(worker, &DuplicateWorker::failed, this,
            shell::guarded_slot([this](const QString& m) { on_worker_failed(m); }));
    run_worker(worker, cleanup_worker_role());
    set_running(true);
    operation_progress()->set_busy(QStringLiteral("Cleaning duplicates"),
                                   QStringLiteral("Deleting non-kept files from each duplicate group"));
    log_activity(QStringLiteral("Cleaning ") + base::group_digits(summary.pending_group_count) +
                 QStringLiteral(" duplicate groups to recover ") + size + QStringLiteral("..."));
}

void DuplicateFinderWindow::on_cleanup_completed(const DuplicateCleanupSummary& summary) {
    last_cleanup_log_file_ = summary.log_file;
    load_current_page();
    std::int64_t recovered = 0;
    if (repository_) {
        const DuplicateRunSummary run = repository_->load_run_summary();
        recovered = std::max<std::int64_t>(0, run.reclaimable_bytes - run.remaining_reclaimable_bytes);
    }
    const CleanupReport report = cleanup_report(summary, recovered);
    operation_progress()->set_progress(QStringLiteral("Cleanup complete"), 1, 1, report.text);
    set_status(report.text, report.error, report.warning ? QStringLiteral("warning") : QStringLiteral("info"));
    log_activity(report.text);
}

// ---- Open and reveal ----------------------------------------------------------------------------------

void DuplicateFinderWindow::open_cloud_items(const QList<QTreeWidgetItem*>& items) {
    int opened = 0;
    QStringList providers;
    for (QTreeWidgetItem* item : items) {
        const QString provider = item_provider(item);
        providers.append(provider);
        const std::optional<QUrl> page =
            cloud_file_page(provider, item_path(item), item->data(0, TREE_ITEM_ITEM_ID_ROLE).toString(),
                            item->data(0, TREE_ITEM_WEB_LINK_ROLE).toString());
        if (page && file_actions_->open_web(*page)) {
            ++opened;
        } else {
            log_activity(QStringLiteral("Open failed: ") + file_name_of(item_path(item)) +
                         QStringLiteral(" could not be opened in ") + provider_label(provider));
        }
    }
    if (opened == 0) return;
    const QString message = QStringLiteral("Opened ") + QString::number(opened) +
                            (opened == 1 ? QStringLiteral(" selected file in ") : QStringLiteral(" selected files in ")) +
                            cloud_provider_name(providers) + QStringLiteral(".");
    set_status(message);
    log_activity(message);
}

void DuplicateFinderWindow::open_selected_files() {
    const QList<QTreeWidgetItem*> cloud = selected_cloud_items();
    if (!cloud.isEmpty()) {
        open_cloud_items(cloud);
        return;
    }
    run_local_file_action({.dialog_title = QStringLiteral("Open File"),
                           .failed = QStringLiteral("Open failed: "),
                           .refused = QStringLiteral(" could not be opened automatically"),
                           .refused_title = QStringLiteral("The selected file could not be opened automatically."),
                           .done_one = QStringLiteral("Opened file: "),
                           .done_verb = QStringLiteral("Opened"),
                           .done_many_tail = QStringLiteral(" selected files."),
                           .could_not = QStringLiteral("opened"),
                           .refused_shows_folder = false},
                          [this](const fs::path& path) { return file_actions_->open_local(path); });
}

void DuplicateFinderWindow::reveal_selected_files() {
    run_local_file_action({.dialog_title = QStringLiteral("Reveal In Folder"),
                           .failed = QStringLiteral("Reveal failed: "),
                           .refused = QStringLiteral(" could not be revealed automatically"),
                           .refused_title = QStringLiteral("The selected file could not be revealed automatically."),
                           .done_one = QStringLiteral("Revealed file in folder: "),
                           .done_verb = QStringLiteral("Revealed"),
                           .done_many_tail = QStringLiteral(" selected files in folder."),
                           .could_not = QStringLiteral("revealed"),
                           .refused_shows_folder = true},
                          [this](const fs::path& path) { return file_actions_->reveal(path); });
}

void DuplicateFinderWindow::run_local_file_action(const LocalFileActionWords& words,
                                                  const std::function<bool(const fs::path&)>& act) {
    QStringList paths;
    for (QTreeWidgetItem* item : selected_file_items()) paths.append(item_path(item));
    if (paths.isEmpty()) return;
    const bool single = paths.size() == 1;
    int done = 0;
    for (const QString& path : paths) {
        const QString name = file_name_of(path);
        if (!local_path_exists(path)) {
            log_activity(words.failed + name + QStringLiteral(" is no longer available"));
            if (single) {
                dialogs_->message(this, {.window_title = words.dialog_title,
                                         .title = QStringLiteral("The selected file is no longer available."),
                                         .summary = base::display_path(path)});
            }
        } else if (!act(base::to_path(path))) {
            log_activity(words.failed + name + words.refused);
            if (single) {
                dialogs_->message(this, {.window_title = words.dialog_title,
                                         .title = words.refused_title,
                                         .summary = base::display_path(words.refused_shows_folder ? QFileInfo(path).absolutePath() : path)});
            }
        } else {
            ++done;
            if (single) log_activity(words.done_one + name);
        }
    }
    if (single) return;
    const int total = static_cast<int>(paths.size());
    if (done < total) {
        set_status(QStringLiteral("%1 %2 of %3 selected files. %4 could not be %5.")
                       .arg(words.done_verb)
                       .arg(done)
                       .arg(total)
                       .arg(total - done)
                       .arg(words.could_not),
                   true);
        return;
    }
    const QString message = words.done_verb + QLatin1Char(' ') + QString::number(done) + words.done_many_tail;
    set_status(message);
    log_activity(message);
}

} // namespace quillmere::duplicate_finder::ui

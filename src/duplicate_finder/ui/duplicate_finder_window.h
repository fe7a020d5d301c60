#pragma once

// The Duplicate Finder window on the shared tool-window frame: the scan form, the scan and cleanup
// workers, the paged group tree, the keep choice, single delete, open and reveal, and the bulk cleanup.
// GUI thread only.

#include "duplicate_finder/app/controllers.h"
#include "duplicate_finder/app/repository.h"
#include "duplicate_finder/app/workers.h"
#include "duplicate_finder/ui/results_tree.h"

#include "shell/ui/file_actions.h"
#include "shell/ui/scroll_paged_loader.h"
#include "shell/ui/tool_window_frame.h"
#include "storage/storage_location.h"
#include "storage/ui/scan_form_panel.h"

#include <QPointer>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace quillmere::shell {
class PathPickerRow;
class TwoLineRowDelegate;
}

namespace quillmere::duplicate_finder::ui {

inline constexpr int DUPLICATE_GROUP_PAGE_SIZE = 75;
inline constexpr int DUPLICATE_GROUP_LOOKAHEAD_PAGES = 2;

// The single delete on a worker: it waits on the trash tool or lists a cloud folder again.
shell::WorkerRole single_delete_worker_role();

// The two kinds of work the window runs: a scan stops when the person leaves, a cleanup runs to its end.
shell::WorkerRole scan_worker_role();
shell::WorkerRole cleanup_worker_role();

// The window's frame policy without the hooks into a window.
shell::ToolWindowPolicy duplicate_finder_policy();

using DropboxRootChooser = std::function<std::optional<storage::StorageLocation>(
    QWidget* parent, const std::optional<storage::StorageLocation>& current)>;

// Every empty member means the real thing.
struct DuplicateFinderWindowOptions {
    shell::ToolWindowFrameOptions frame{};
    DuplicateWorkerEnvironment environment{};
    std::shared_ptr<shell::FileActions> file_actions{};  // what the desktop is asked for the files
    DropboxRootChooser choose_dropbox_root{};
    std::optional<QString> platform{};  // placeholder and tooltips; none: the running system
};

class DuplicateFinderWindow : public shell::ToolWindowFrame {
    Q_OBJECT

public:
    explicit DuplicateFinderWindow(const shell::ToolWindowArgs& args, DuplicateFinderWindowOptions options = {});
    ~DuplicateFinderWindow() override;

    // Form.
    shell::PathPickerRow* scan_folder() const { return form_->scan_folder(); }
    QToolButton* dropbox_button() const { return form_->dropbox_button(); }
    QLineEdit* min_size_input() const { return form_->min_size_input(); }
    QLabel* min_size_hint() const { return form_->min_size_hint(); }
    QCheckBox* default_excludes() const { return form_->default_excludes(); }
    QPlainTextEdit* exclude_patterns() const { return form_->exclude_patterns(); }
    shell::PathPickerRow* exclude_file() const { return form_->exclude_file(); }
    QPushButton* scan_button() const { return form_->scan_button(); }
    QPushButton* cancel_button() const { return form_->cancel_button(); }
    QPushButton* cleanup_button() const { return cleanup_button_; }
    DuplicateFinderFormState form_state() const;

    // Results.
    DuplicateFinderResultsTree* results_tree() const { return tree_; }
    QLabel* page_status() const { return page_status_; }
    const std::optional<DuplicateFinderRepository>& repository() const { return repository_; }
    const std::optional<DuplicateScanSession>& run_session() const { return run_session_; }
    const std::optional<std::filesystem::path>& last_cleanup_log_file() const { return last_cleanup_log_file_; }
    // The run's totals as the last worker read them.
    const std::optional<DuplicateRunSummary>& run_summary() const { return run_summary_; }
    std::int64_t loaded_group_count() const;
    // Loads pages until the group row at that index is in the tree.
    void ensure_group_loaded(std::int64_t index);
    // The group's row in the tree, or an invalid index when it is not loaded.
    QModelIndex group_item_by_id(std::int64_t group_id) const;
    std::set<std::int64_t> expanded_group_ids() const;
    int name_column_minimum_width() const { return name_column_min_width_; }
    bool name_column_user_resized() const { return name_column_user_resized_; }

    // Flows, as the buttons and the menu run them.
    void start_scan();
    // Cancels the scan, or a single delete still listing its cloud folder.
    void cancel_scan();
    void select_dropbox_root();
    void delete_keep_newest();
    void keep_selected_file();
    void delete_selected_file();
    void open_selected_files();
    void reveal_selected_files();
    bool has_pending_exit_state() const override;
    // The current run's report, read on the download's worker; none before a scan finished.
    std::optional<shell::TextBuilder> archive_report_builder() const override;
    // The menu for the row at the point of the tree's viewport (none: no menu there); the entries run the actions.
    std::unique_ptr<QMenu> build_context_menu(const QPoint& viewport_pos);

protected:
    // Shows the menu and returns the chosen entry; tests choose one without a menu loop.
    virtual QAction* exec_context_menu(QMenu* menu, const QPoint& global_pos);
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The pager hands pages over as const items: shared entries let the model take their rows without copying
    // every path of the page.
    using GroupPager = shell::ScrollPagedLoader<std::shared_ptr<DuplicateGroupPageEntry>>;

    QWidget* build_form_group();
    QWidget* build_results_group();
    void build_group_pager();
    void connect_form();

    // Scan flow.
    void on_scan_progress(const base::Progress& progress);
    void show_scan_progress();
    void on_scan_completed(const DuplicateScanSession& session);
    void on_worker_canceled(const QString& message);
    void on_worker_failed(const QString& message);
    void on_cleanup_completed(const DuplicateCleanupSummary& summary);
    void on_single_delete_completed(const DuplicateSingleDeleteSummary& summary, const QString& path);
    void worker_finished() override;
    void set_running(bool running);
    void refresh_cleanup_button();
    bool scan_running() const;
    bool cleanup_running() const;
    bool delete_running() const;

    // Results.
    void populate_results();
    void load_current_page();
    void restore_results_state(const std::set<std::int64_t>& expanded, std::optional<std::int64_t> file_id);
    void reload_and_restore(std::optional<std::int64_t> file_id);
    void refresh_group_after_keep(std::int64_t group_id, std::int64_t file_id);
    void handle_item_clicked(const QModelIndex& index);
    void set_page_status(const QString& text);
    void select_only(const QModelIndex& index);

    // Selection.
    QModelIndexList selected_file_items() const;
    QModelIndex single_selected_file_item() const;
    bool is_openable(const QModelIndex& item) const;
    QModelIndexList selected_cloud_items() const;
    std::optional<std::pair<std::int64_t, std::int64_t>> action_target() const;
    void refresh_selection_state();
    void refresh_guidance();
    void show_context_menu(const QPoint& viewport_pos);
    void open_cloud_items(const QModelIndexList& items);
    // The words of one local action (open or reveal) over the selected files.
    struct LocalFileActionWords {
        QString dialog_title, failed, refused, refused_title, done_one, done_verb, done_many_tail, could_not;
        bool refused_shows_folder = false;
    };
    void run_local_file_action(const LocalFileActionWords& words,
                               const std::function<bool(const std::filesystem::path&)>& act);

    // Visuals.
    void initialize_results_columns();
    void handle_section_resized(int column, int old_size, int new_size);
    // The rows' heights follow the name column's width; the view measures again only the rows it shows.
    void refresh_row_heights();
    void apply_button_fade(QPushButton* button, bool active);

    DuplicateFinderWindowOptions options_;
    std::shared_ptr<shell::FrameDialogs> dialogs_;
    std::shared_ptr<shell::FileActions> file_actions_;
    DuplicateFinderFormController controller_;

    std::optional<storage::StorageLocation> root_location_;
    std::optional<DuplicateFinderRepository> repository_;
    // Used only on the group pager's thread once made; shared so that a read still running keeps it open.
    std::shared_ptr<DuplicateGroupPageReader> page_reader_;
    std::optional<DuplicateScanSession> run_session_;
    std::optional<std::filesystem::path> last_cleanup_log_file_;
    std::optional<DuplicateRunSummary> run_summary_;
    QString scanning_root_;  // the folder of the scan running or last started
    QString results_root_;   // the folder the shown results answer
    int scan_progress_value_ = 0;
    // The newest progress not shown yet: a burst of updates is shown once, at the next turn of the event loop.
    std::optional<base::Progress> pending_progress_;
    bool running_ = false;

    int name_column_min_width_;
    int name_column_content_min_width_;
    bool results_columns_initialized_ = false;
    bool name_column_user_resized_ = false;
    bool updating_results_columns_ = false;

    storage::ui::ScanFormPanel* form_ = nullptr;
    QPushButton* cleanup_button_ = nullptr;
    QLabel* page_status_ = nullptr;
    DuplicateFinderResultsTree* tree_ = nullptr;
    shell::TwoLineRowDelegate* row_delegate_ = nullptr;
    GroupPager* group_pager_ = nullptr;
};

} // namespace quillmere::duplicate_finder::ui

#pragma once

// The File Reviewer window: the scan form, the "Largest files", "Large folders" and "Categories"
// views paged from the current run, the scan flow, and copy, move, delete, open and reveal of the
// selected files. It stands in the shared tool-window frame. GUI thread only.

#include "file_reviewer/app/controllers.h"
#include "file_reviewer/app/models.h"
#include "file_reviewer/app/repository.h"
#include "file_reviewer/app/workers.h"
#include "file_reviewer/ui/dialogs.h"
#include "file_reviewer/ui/retired_results.h"
#include "shell/ui/file_actions.h"
#include "shell/ui/scroll_paged_loader.h"
#include "shell/ui/tool_window_frame.h"
#include "storage/ui/scan_form_panel.h"

#include <QPointer>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeView;

namespace quillmere::shell {
class TwoLineRowDelegate;
}

namespace quillmere::shell {
class PathPickerRow;
}

namespace quillmere::file_reviewer::ui {

class FileReviewerFilesTree;
class FileRowsModel;
class SummaryRowsModel;

// Seams; every empty member means the real thing.
struct FileReviewerWindowOptions {
    shell::ToolWindowFrameOptions frame{};
    std::shared_ptr<FileReviewerDialogs> dialogs{};
    FileReviewerWorkerEnvironment workers{};
    // The Dropbox folder picker: the chosen folder or none.
    std::function<std::optional<storage::StorageLocation>(QWidget* parent,
                                                          const std::optional<storage::StorageLocation>& start)>
        choose_dropbox_folder{};
    // Starts a program with an argument list (never a shell); false when it could not start.
    std::function<bool(const QString& program, const QStringList& arguments)> start_program{};
    std::optional<QString> platform_name{}; // QSysInfo::productType() of the system to reveal files on
};

shell::ToolWindowPolicy file_reviewer_policy();

class FileReviewerWindow final : public shell::ToolWindowFrame {
    Q_OBJECT

public:
    explicit FileReviewerWindow(const shell::ToolWindowArgs& args, FileReviewerWindowOptions options = {});
    ~FileReviewerWindow() override;

    // Widgets.
    shell::PathPickerRow* root_picker() const { return form_->scan_folder(); }
    QToolButton* root_dropbox_button() const { return form_->dropbox_button(); }
    shell::PathPickerRow* exclude_file_picker() const { return form_->exclude_file(); }
    QCheckBox* default_excludes() const { return form_->default_excludes(); }
    QPlainTextEdit* exclude_patterns() const { return form_->exclude_patterns(); }
    QLineEdit* min_size_input() const { return form_->min_size_input(); }
    QLabel* min_size_hint() const { return form_->min_size_hint(); }
    QCheckBox* preserve_structure() const { return preserve_structure_; }
    QPushButton* scan_button() const { return form_->scan_button(); }
    QPushButton* cancel_button() const { return form_->cancel_button(); }
    QLabel* page_status() const { return page_status_; }
    QTabWidget* results_tabs() const { return results_tabs_; }
    FileReviewerFilesTree* files_tree() const { return files_tree_; }
    QTreeView* folders_tree() const { return folders_tree_; }
    QTreeView* categories_tree() const { return categories_tree_; }
    FileRowsModel* files_model() const { return files_model_; }
    SummaryRowsModel* folders_model() const { return folders_model_; }
    SummaryRowsModel* categories_model() const { return categories_model_; }

    // State.
    FileReviewerFormState build_form_state() const;
    const std::optional<storage::StorageLocation>& root_location() const { return root_location_; }
    const std::optional<FileReviewerScanSession>& run_session() const { return run_session_; }
    bool scan_running() const { return role_running(shell::WorkKind::scan); }
    bool action_running() const;
    // A scan, an action or the checks before one, or a report download: the window takes no new work meanwhile.
    bool busy() const {
        return scan_running() || action_running() || action_check_running_ || downloads()->archive_report_running();
    }
    const std::vector<FileReviewerFileRow>& file_rows() const;
    const std::vector<FileReviewerFolderRow>& folder_rows() const;
    const std::vector<FileReviewerCategoryRow>& category_rows() const;
    std::vector<FileReviewerFileRow> selected_file_rows() const;
    // Throws FileReviewerActionError for a cloud row the scan's cloud folder does not cover.
    std::vector<FileReviewFileRecord> selected_backend_records() const;
    bool has_pending_exit_state() const override;

    // What the buttons and menu entries run.
    void start_scan();
    void cancel_scan();
    void select_dropbox_root();
    void run_copy_action();
    void run_move_action();
    void delete_selected_files();
    void open_selected_file();
    void reveal_selected_file();
    void show_files_context_menu(const QPoint& position);
    void initialize_results_columns();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<shell::TextBuilder> archive_report_builder() const override;

    // Form and layout (window.cpp).
    void init_form_inputs();
    QWidget* build_form_group();
    QWidget* build_results_group();
    void clear_remote_root_if_manual_edit();
    void set_running_state(bool running);
    void refresh_running_state();
    void set_context_status(const QString& message);
    void update_context_guidance();
    void update_selection_actions();

    // Scan flow (window.cpp).
    void handle_completed(FileReviewerScanSession session);
    void handle_canceled(const QString& message, const std::optional<FileActionBatchResult>& partial);
    void handle_failed(const QString& message, const std::optional<FileActionBatchResult>& partial);
    void worker_finished() override;
    void apply_pending_results();

    // Views (window_results.cpp).
    void configure_results_tree(QTreeView* tree);
    void build_views();
    void build_pagers();
    // Shows rows a worker read, keeping what the person was looking at.
    void show_results(FileReviewerResultsPtr results);
    void clear_results();
    int file_text_width() const;
    static std::int64_t current_visible_tree_index(QTreeView* tree);

    // File actions (window_actions.cpp).
    // A copy or move from its destination's choice to its start.
    struct ArchiveRequest {
        FileAction action = FileAction::copy;
        std::vector<FileReviewFileRecord> records;
        std::filesystem::path destination;
        bool preserve_structure = false;
        QString label;
        std::shared_ptr<const base::HeldFolder> held_destination;
    };
    void run_archive_action(FileAction action);
    void confirm_archive_action(const std::shared_ptr<ArchiveRequest>& request);
    void resolve_conflicts_and_start(ArchiveRequest& request, const std::vector<std::filesystem::path>& conflicts);
    // Runs body on a check worker, then `then` on this thread once it has checked; a failure is shown.
    void run_action_check(const QString& name, FileReviewerCheckWorker::Body body, std::function<void()> then);
    // The records of the selected rows; false, with the reason shown, when there are none or they may not go.
    bool selected_records_or_refuse(std::vector<FileReviewFileRecord>& records, bool makes_local_files);
    void start_action_worker(FileAction action, std::vector<FileReviewFileRecord> records,
                             const std::optional<std::filesystem::path>& destination,
                             std::shared_ptr<const base::HeldFolder> held_destination, bool preserve_structure,
                             bool overwrite, const QString& busy_label, const QString& busy_detail);
    void handle_action_completed(const FileActionBatchResult& result);
    void log_action_records(const FileActionBatchResult& result);

    FileReviewerWindowOptions options_;
    FileReviewerFormController controller_;
    std::unique_ptr<shell::FileActions> file_actions_;

    std::optional<storage::StorageLocation> root_location_;
    std::optional<FileReviewerRepository> repository_;
    std::optional<FileReviewerScanSession> run_session_;
    std::optional<std::filesystem::path> current_root_;
    std::optional<std::filesystem::path> last_action_destination_;

    bool action_check_running_ = false;

    FileReviewerResultsPtr results_;
    // The rows a reload replaced: freeing them grows with the run, so it is done off this thread, a while later.
    RetiredResults retired_results_;
    // Set by an action worker before its outcome: the rows to show with it.
    std::optional<FileReviewerResultsPtr> pending_results_;
    QString pending_results_error_;
    std::unique_ptr<shell::ScrollPagedLoader<std::int64_t>> files_pager_;
    std::unique_ptr<shell::ScrollPagedLoader<std::int64_t>> folders_pager_;
    std::unique_ptr<shell::ScrollPagedLoader<std::int64_t>> categories_pager_;

    storage::ui::ScanFormPanel* form_ = nullptr;
    QCheckBox* preserve_structure_ = nullptr;
    QLabel* page_status_ = nullptr;
    QTabWidget* results_tabs_ = nullptr;
    FileReviewerFilesTree* files_tree_ = nullptr;
    QTreeView* folders_tree_ = nullptr;
    QTreeView* categories_tree_ = nullptr;
    FileRowsModel* files_model_ = nullptr;
    SummaryRowsModel* folders_model_ = nullptr;
    SummaryRowsModel* categories_model_ = nullptr;
    shell::TwoLineRowDelegate* files_delegate_ = nullptr;
};

// Makes the home window open this window for "file_reviewer".
void register_file_reviewer_window();

} // namespace quillmere::file_reviewer::ui

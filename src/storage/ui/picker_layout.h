#pragma once

// What the Dropbox and Google Drive folder pickers share: the per-platform look, the dialog layout with its
// lists, breadcrumbs and buttons, the busy state while the worker answers, and the seam of the small modal
// dialogs (warnings, the folder name prompt) that tests answer instead of a person.

#include "storage/ui/picker_worker.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace quillmere::storage::ui {

struct PickerPlatformProfile {
    int dialog_width;
    int dialog_height;
    QString intro_text;
    QString sidebar_label;
    int prompt_width;
    int action_button_width;
    int new_folder_button_min_width;
    int action_button_height;
    QString primary_button_object_name;
    QString secondary_button_object_name;

    bool operator==(const PickerPlatformProfile&) const = default;
};

// The macOS look for "darwin", the application's elsewhere. No platform: the running one.
PickerPlatformProfile picker_platform_profile(const std::optional<QString>& platform_name = std::nullopt,
                                              const QString& provider_name = QStringLiteral("Google Drive"));

// The pickers' small modal dialogs. GUI thread.
class PickerDialogs {
public:
    virtual ~PickerDialogs() = default;
    // A warning with plain text.
    virtual void warn(QWidget* parent, const QString& title, const QString& text) = 0;
    // The new folder's name; none when cancelled.
    virtual std::optional<QString> ask_folder_name(QWidget* parent, const QString& title, int width) = 0;
};

// Message boxes and a text input dialog.
std::shared_ptr<PickerDialogs> standard_picker_dialogs();

// The shared layout and state of a picker; the provider's dialog fills the lists and answers the buttons.
class PickerDialog : public QDialog {
    Q_OBJECT

public:
    PickerDialog(QString provider_name, PickerPlatformProfile profile, bool allow_create_folder,
                 std::shared_ptr<PickerDialogs> dialogs, QWidget* parent);
    ~PickerDialog() override;

    const QString& provider_name() const noexcept { return provider_name_; }
    const PickerPlatformProfile& profile() const noexcept { return profile_; }
    bool allow_create_folder() const noexcept { return allow_create_folder_; }
    // True while a job is with the worker (root loading included).
    bool busy() const noexcept { return loading_ || pending_jobs_ > 0; }
    bool loading_completed() const noexcept { return loading_completed_; }

    QLabel* account_label() const { return account_label_; }
    QLabel* path_label() const { return path_label_; }
    QListWidget* sidebar() const { return sidebar_; }
    QListWidget* folder_list() const { return folder_list_; }
    QPushButton* choose_button() const { return choose_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QPushButton* new_folder_button() const { return new_folder_button_; }
    // The texts of the breadcrumb row, buttons and separators in order.
    QStringList breadcrumb_texts() const;
    QPushButton* breadcrumb_button(int position) const;

    void done(int result) override;

protected:
    // Starts the worker with its opening job, once.
    void start_worker(PickerWorker::Job opening);
    // Posts a job; the lists stay disabled until its reply has run.
    void post_job(PickerWorker::Job job);

    void set_loading(bool loading);
    void mark_loading_completed();
    void update_action_buttons();
    // The texts of a list's rows carry the index of their entry.
    void fill_list(QListWidget* list, const QStringList& names);
    // Buttons for the names (clicks go to breadcrumb_clicked) with "›" between them; a single muted label when
    // the names are empty and `empty_text` is set.
    void rebuild_breadcrumbs(const QStringList& names, const QString& empty_text = {});
    void warn(const QString& title, const QString& text);
    std::optional<QString> ask_folder_name();
    // Logs the failure with its trace into the observability folder.
    void log_failure(const QString& component, std::exception_ptr error, const QString& context) const noexcept;

    // Runs a handler of a widget signal or timer; nothing it throws leaves the slot.
    void guarded(const std::function<void()>& handler) noexcept;

    virtual bool has_current_entry() const = 0;
    virtual bool has_open_folder() const = 0;
    virtual void sidebar_changed(int row) = 0;
    virtual void folder_activated(int row) = 0;
    virtual void breadcrumb_clicked(int position) = 0;
    virtual void choose_clicked() = 0;
    virtual void new_folder_clicked() = 0;

    QPointer<PickerWorker> worker_;

private:
    void build_layout();
    void finish_job() noexcept;

    QString provider_name_;
    PickerPlatformProfile profile_;
    bool allow_create_folder_;
    std::shared_ptr<PickerDialogs> dialogs_;
    bool loading_ = false;
    bool loading_completed_ = false;
    int pending_jobs_ = 0;

    QLabel* account_label_ = nullptr;
    QLabel* path_label_ = nullptr;
    QHBoxLayout* breadcrumbs_ = nullptr;
    QListWidget* sidebar_ = nullptr;
    QListWidget* folder_list_ = nullptr;
    QPushButton* new_folder_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* choose_button_ = nullptr;
};

} // namespace quillmere::storage::ui

/*
 * Builds the dialog that the folder pickers share and moves their work to a background worker. A
 * subclass starts the worker once, posts jobs to it and implements what the widgets' signals call,
 * while this class counts the pending jobs and enables the lists and buttons to match. A job runs
 * on the worker and hands back a reply for the GUI thread. Both done and the destructor stop the
 * worker. The widgets' handlers run inside guarded, so their exceptions end in the error log and
 * not in Qt's event loop.
 */
#include "storage/ui/picker_layout.h"

#include "shell/core/app_platform_dirs.h"
#include "shell/observability/app_log.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/palette.h"
#include "shell/ui/plain_label.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <cstdio>

namespace quillmere::storage::ui {

// Without a platform name the running platform decides. "darwin" gives a dialog of 760 by 520 and
// its own button names; other platforms get 640 by 460.
PickerPlatformProfile picker_platform_profile(const std::optional<QString>& platform_name, const QString& provider_name) {
    const bool mac = platform_name.value_or(shell::current_platform_name()) == QLatin1String("darwin");
    return PickerPlatformProfile{
        .dialog_width = mac ? 760 : 640,
        .dialog_height = mac ? 520 : 460,
        .intro_text = QStringLiteral("Choose a %1 folder for this run.").arg(provider_name),
        .sidebar_label = QStringLiteral("Locations"),
        .prompt_width = 460,
        .action_button_width = 96,
        .new_folder_button_min_width = 112,
        .action_button_height = 32,
        .primary_button_object_name = mac ? QStringLiteral("pickerPrimaryButton") : QStringLiteral("syncPrimaryButton"),
        .secondary_button_object_name = mac ? QStringLiteral("pickerSecondaryButton") : QStringLiteral("secondaryButton"),
    };
}

namespace {

class StandardPickerDialogs final : public PickerDialogs {
public:
    void warn(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        // The text can hold a provider's error message, and by default QMessageBox would render
        // anything that looks like markup as rich text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    std::optional<QString> ask_folder_name(QWidget* parent, const QString& title, int width) override {
        QInputDialog prompt(parent);
        prompt.setWindowTitle(title);
        prompt.setLabelText(QStringLiteral("Folder name:"));
        prompt.setInputMode(QInputDialog::TextInput);
        prompt.setMinimumWidth(width);
        // Only the width is prescribed; the height follows the prompt's own size hint.
        prompt.resize(width, prompt.sizeHint().height());
        // A canceled prompt gives none and an accepted blank one an empty string, so the caller
        // can warn about the second and stay quiet about the first.
        if (prompt.exec() != QDialog::Accepted) return std::nullopt;
        return prompt.textValue();
    }
};

QIcon folder_icon() {
    try {
        return shell::lucide_icon(QStringLiteral("folder"), QString::fromLatin1(shell::palette::STEEL), 16);
    } catch (...) {
        return {};  // a missing icon file leaves the rows without one
    }
}

} // namespace

std::shared_ptr<PickerDialogs> standard_picker_dialogs() { return std::make_shared<StandardPickerDialogs>(); }

// Null dialogs are replaced by the standard ones, so warn and ask_folder_name can use dialogs_
// without a check.
PickerDialog::PickerDialog(QString provider_name, PickerPlatformProfile profile, bool allow_create_folder,
                           std::shared_ptr<PickerDialogs> dialogs, QWidget* parent)
    : QDialog(parent), provider_name_(std::move(provider_name)), profile_(std::move(profile)),
      allow_create_folder_(allow_create_folder), dialogs_(dialogs ? std::move(dialogs) : standard_picker_dialogs()) {
    build_layout();
}

// Covers a dialog that is destroyed without passing through done.
PickerDialog::~PickerDialog() { cancel_load_worker(worker_); }

void PickerDialog::build_layout() {
    setWindowTitle(QStringLiteral("Choose %1 Folder").arg(provider_name_));
    resize(profile_.dialog_width, profile_.dialog_height);

    // The widgets below are made without a parent; adding them to this layout or to the splitter
    // gives them to the dialog, which deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(shell::plain_label(profile_.intro_text, {.word_wrap = true}));
    account_label_ = shell::plain_label(QString(), {.object_name = QStringLiteral("mutedLabel"), .word_wrap = true});
    layout->addWidget(account_label_);

    auto* crumb_row = new QHBoxLayout;
    crumb_row->setSpacing(8);
    breadcrumbs_ = new QHBoxLayout;
    breadcrumbs_->setContentsMargins(0, 0, 0, 0);
    breadcrumbs_->setSpacing(4);
    crumb_row->addLayout(breadcrumbs_, 1);
    layout->addLayout(crumb_row);

    path_label_ = shell::plain_label(QString(), {.object_name = QStringLiteral("mutedLabel"), .word_wrap = true});
    layout->addWidget(path_label_);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    const auto pane = [](const QString& title, QListWidget* list) {
        auto* widget = new QWidget;
        auto* column = new QVBoxLayout(widget);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(shell::plain_label(title, {.object_name = QStringLiteral("fieldLabel")}));
        list->setObjectName(QStringLiteral("pickerList"));
        column->addWidget(list);
        return widget;
    };
    sidebar_ = new QListWidget;
    folder_list_ = new QListWidget;
    folder_list_->setAlternatingRowColors(true);
    splitter->addWidget(pane(profile_.sidebar_label, sidebar_));
    splitter->addWidget(pane(QStringLiteral("Folders"), folder_list_));
    // When the dialog grows, the extra width goes to the folder list and the sidebar keeps its
    // own.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({180, 520});
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    new_folder_button_ = new QPushButton(QStringLiteral("New Folder"));
    new_folder_button_->setObjectName(profile_.secondary_button_object_name);
    new_folder_button_->setFixedHeight(profile_.action_button_height);
    new_folder_button_->setMinimumWidth(profile_.new_folder_button_min_width);
    new_folder_button_->setVisible(allow_create_folder_);
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_button_->setObjectName(profile_.secondary_button_object_name);
    cancel_button_->setFixedSize(profile_.action_button_width, profile_.action_button_height);
    choose_button_ = new QPushButton(QStringLiteral("Choose"));
    choose_button_->setObjectName(profile_.primary_button_object_name);
    choose_button_->setFixedSize(profile_.action_button_width, profile_.action_button_height);
    // Enter presses this button while no other button has the focus.
    choose_button_->setDefault(true);
    buttons->addWidget(new_folder_button_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_button_);
    buttons->addWidget(choose_button_);
    layout->addLayout(buttons);

    // Connected last, because the handlers touch both lists and the buttons, which must exist by
    // then.
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) { guarded([&] { sidebar_changed(row); }); });
    connect(folder_list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { guarded([&] { folder_activated(folder_list_->row(item)); }); });
    // Selecting a row can change whether there is a current entry, so the buttons are checked
    // again.
    connect(folder_list_, &QListWidget::currentRowChanged, this, [this] { guarded([&] { update_action_buttons(); }); });
    connect(new_folder_button_, &QPushButton::clicked, this, [this] { guarded([&] { new_folder_clicked(); }); });
    connect(choose_button_, &QPushButton::clicked, this, [this] { guarded([&] { choose_clicked(); }); });
    connect(cancel_button_, &QPushButton::clicked, this, [this] { guarded([&] { reject(); }); });
}

// Qt does not support exceptions that leave a slot, so each handler runs through here and a
// failure is logged while the dialog stays open.
void PickerDialog::guarded(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (...) {
        // The log tag is derived from the provider's name: "Google Drive" becomes
        // "google_drive_picker", the same as the component in that provider's record.
        log_failure(provider_name_.toLower().replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral("_picker"),
                    std::current_exception(), QStringLiteral("The folder picker could not finish an action."));
    }
}

QStringList PickerDialog::breadcrumb_texts() const {
    QStringList texts;
    for (int i = 0; i < breadcrumbs_->count(); ++i) {
        // The stretch at the end of the row has no widget, and qobject_cast turns null into null,
        // so it adds no text. Folders A and B give "A", "›", "B".
        QWidget* widget = breadcrumbs_->itemAt(i)->widget();
        if (auto* button = qobject_cast<QPushButton*>(widget)) texts.append(button->text());
        if (auto* label = qobject_cast<QLabel*>(widget)) texts.append(label->text());
    }
    return texts;
}

QPushButton* PickerDialog::breadcrumb_button(int position) const {
    int seen = 0;
    for (int i = 0; i < breadcrumbs_->count(); ++i) {
        if (auto* button = qobject_cast<QPushButton*>(breadcrumbs_->itemAt(i)->widget())) {
            // Only buttons are counted, so the separators do not shift the position: in A › B,
            // position 1 is B although it is the third item of the layout. A position past the
            // last button gives null.
            if (seen++ == position) return button;
        }
    }
    return nullptr;
}

// accept and reject both end here, so a chosen folder, a failed load and a cancel all stop the
// worker before the dialog closes.
void PickerDialog::done(int result) {
    // Cancel and Escape always close the picker, also while a sign-in waits for the browser.
    cancel_load_worker(worker_);
    QDialog::done(result);
}

void PickerDialog::start_worker(PickerWorker::Job opening) {
    if (worker_) return;
    set_loading(true);
    worker_ = new PickerWorker(std::move(opening));
    // Connected before the start, so that the first reply cannot be missed.
    connect(worker_, &PickerWorker::replied, this, [](const PickerReply& reply) { reply.run(); });
    worker_->start();
}

void PickerDialog::post_job(PickerWorker::Job job) {
    // Without a worker the job is dropped and the count stays as it was, so start_worker has to
    // come first.
    if (!worker_) return;
    ++pending_jobs_;
    sidebar_->setEnabled(false);
    folder_list_->setEnabled(false);
    update_action_buttons();
    worker_->post([this, job = std::move(job)](const ShouldCancel& should_cancel) {
        // Only the reply touches the dialog, on the GUI thread, through a connection that dies with it.
        PickerReply reply = job(should_cancel);
        // The job is counted off before the inner reply runs, so that reply sees the dialog
        // without it: a listing can enable Choose, and a created folder can post its own listing,
        // which raises the count from 0 to 1 again.
        return PickerReply{[this, inner = std::move(reply.run_on_gui)] {
            finish_job();
            if (inner) inner();
        }};
    });
}

void PickerDialog::finish_job() noexcept {
    if (pending_jobs_ > 0) --pending_jobs_;
    // With two jobs pending, the first reply lowers the count to 1 and the lists stay disabled;
    // the second brings it to 0 and enables them.
    if (busy()) return;
    sidebar_->setEnabled(true);
    folder_list_->setEnabled(true);
    update_action_buttons();
}

void PickerDialog::set_loading(bool loading) {
    loading_ = loading;
    // The end of loading leaves both texts in place; the subclass replaces them with the account
    // and the open path.
    if (loading) {
        account_label_->setText(QStringLiteral("Connecting to %1…").arg(provider_name_));
        path_label_->setText(QStringLiteral("Loading folders…"));
    }
    sidebar_->setEnabled(!busy());
    folder_list_->setEnabled(!busy());
    // Cancel stays usable while loading, so the user can leave a sign-in that is still waiting.
    cancel_button_->setEnabled(true);
    update_action_buttons();
}

void PickerDialog::mark_loading_completed() {
    // Set before set_loading, which refreshes the buttons: in the other order they would stay
    // disabled until the next refresh.
    loading_completed_ = true;
    set_loading(false);
}

void PickerDialog::update_action_buttons() {
    const bool ready = loading_completed_ && !busy();
    choose_button_->setEnabled(ready && has_current_entry());
    new_folder_button_->setEnabled(ready && allow_create_folder_ && has_open_folder());
}

void PickerDialog::fill_list(QListWidget* list, const QStringList& names) {
    // Clearing a list with a current row changes that row, and the signal would call
    // sidebar_changed or refresh the buttons while the list is half filled.
    const QSignalBlocker block(list);
    list->clear();
    const QIcon icon = folder_icon();
    // An item made with the list as its parent adds itself and belongs to the list, so clear
    // deletes it.
    for (const QString& name : names) new QListWidgetItem(icon, name, list);
}

void PickerDialog::rebuild_breadcrumbs(const QStringList& names, const QString& empty_text) {
    while (QLayoutItem* item = breadcrumbs_->takeAt(0)) {
        // The layout item does not own its widget, so the two are freed apart. deleteLater waits
        // for the event loop, which keeps a button alive while its own click is still being
        // handled.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    if (names.isEmpty() && !empty_text.isEmpty()) {
        breadcrumbs_->addWidget(shell::plain_label(empty_text, {.object_name = QStringLiteral("mutedLabel")}));
    }
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0) breadcrumbs_->addWidget(shell::plain_label(QStringLiteral("›"), {.object_name = QStringLiteral("mutedLabel")}));
        auto* button = new QPushButton(names[i]);
        button->setObjectName(QStringLiteral("secondaryButton"));
        // The captured index is the folder's place in names, which breadcrumb_clicked takes as a
        // position in the open path; names must therefore list the path in full and in order.
        connect(button, &QPushButton::clicked, this, [this, i] { guarded([&] { breadcrumb_clicked(i); }); });
        breadcrumbs_->addWidget(button);
    }
    // Keeps the breadcrumbs at the left. The loop above takes the old stretch out too, so it is
    // added anew each time.
    breadcrumbs_->addStretch(1);
}

void PickerDialog::warn(const QString& title, const QString& text) {
    // While the dialog is hidden, the warning is attached to the dialog's parent, so it does not
    // hang on a window the user cannot see.
    dialogs_->warn(isVisible() ? this : parentWidget(), title, text);
}

std::optional<QString> PickerDialog::ask_folder_name() {
    return dialogs_->ask_folder_name(this, QStringLiteral("Create %1 Folder").arg(provider_name_), profile_.prompt_width);
}

void PickerDialog::log_failure(const QString& component, std::exception_ptr error, const QString& context) const noexcept {
    // This runs inside guarded's catch block and is noexcept itself, so an exception from the log
    // would end the program; a line on stderr is the last resort.
    try {
        observability::append_error_log_exception(shell::observability_dir(), component, error, context);
    } catch (...) {
        std::fputs("cloud picker: could not write to the error log\n", stderr);
    }
}

} // namespace quillmere::storage::ui

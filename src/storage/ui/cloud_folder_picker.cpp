/*
 * Runs the folder picker as a chain of jobs on one worker: each job calls the session there, and
 * its reply updates the dialog on the GUI thread. The first job opens the session, signs in and
 * lists the roots; later jobs reach the same session through the shared slot, so load_roots has to
 * come first. stack_ holds the open path and listed_ the entries behind the folder rows, and
 * open_stack replaces both together when a listing arrives. Choosing a folder builds its location
 * on the worker, stores it and accepts the dialog.
 */
#include "storage/ui/cloud_folder_picker.h"

#include "storage/ui/picker_errors.h"

#include <QListWidget>
#include <QTimer>

namespace quillmere::storage::ui {

namespace {

QStringList names_of(const std::vector<RemoteEntry>& entries) {
    QStringList names;
    for (const auto& entry : entries) names.append(entry.name);
    return names;
}

} // namespace

// The dialog and its jobs share the slot, so a job that outlives the dialog still finds it.
struct CloudFolderPickerDialog::SessionSlot {
    std::unique_ptr<CloudPickerSession> session;  // made and used on the worker thread only
};

struct CloudFolderPickerDialog::Loaded {
    bool canceled = false;
    CloudPickerAccount account;
    std::vector<RemoteEntry> roots;
    std::vector<RemoteEntry> initial_stack;
};

CloudFolderPickerDialog::CloudFolderPickerDialog(CloudPickerProvider provider, CloudPickerOptions options)
    : PickerDialog(provider.name, picker_platform_profile(options.platform_name, provider.name),
                   options.allow_create_folder, std::move(options.dialogs), options.parent),
      provider_(std::move(provider)), initial_location_(std::move(options.initial_location)),
      slot_(std::make_shared<SessionSlot>()) {
    set_loading(true);
    QTimer::singleShot(0, this, [this] { guarded([this] { load_roots(); }); });
}

CloudFolderPickerDialog::~CloudFolderPickerDialog() = default;

void CloudFolderPickerDialog::load_roots() {
    // A second call does nothing once a worker exists.
    if (worker_) return;
    start_worker(picker_job<Loaded>(
        [slot = slot_, open_session = provider_.open_session, write_access = allow_create_folder(),
         initial = initial_location_](const ShouldCancel& should_cancel) {
            // The session has to be stored before the rest of the job runs, because the later jobs
            // use slot->session without checking it.
            slot->session = open_session(write_access);
            Loaded loaded;
            loaded.account = slot->session->account(should_cancel);
            loaded.roots = slot->session->list_roots();
            if (initial) loaded.initial_stack = slot->session->initial_stack(loaded.roots, *initial);
            // A picker closed during the sign-in shows nothing of it.
            loaded.canceled = cancel_requested(should_cancel);
            return loaded;
        },
        [this](Loaded loaded) { roots_loaded(loaded); }, [this](std::exception_ptr error) { load_failed(error); }));
}

void CloudFolderPickerDialog::roots_loaded(const Loaded& loaded) {
    mark_loading_completed();
    if (loaded.canceled) return;
    account_label()->setText(
        QStringLiteral("Connected account: %1 (%2)").arg(loaded.account.display_name, loaded.account.email));
    roots_ = loaded.roots;
    stack_.clear();
    {
        const QSignalBlocker block(sidebar());
        fill_list(sidebar(), names_of(roots_));
    }
    if (!loaded.initial_stack.empty()) {
        // Without the blocker, selecting row 0 would run sidebar_changed, which would post a
        // listing of the first root beside the one for the initial stack.
        const QSignalBlocker block(sidebar());
        sidebar()->setCurrentRow(0);
        open_stack(loaded.initial_stack);
    } else if (!roots_.empty()) {
        // Here the signal is wanted: the row goes from none to 0, and sidebar_changed opens the
        // first root.
        sidebar()->setCurrentRow(0);
    } else {
        show_empty();
    }
}

void CloudFolderPickerDialog::load_failed(std::exception_ptr error) {
    mark_loading_completed();
    // The user closed the picker during the sign-in: nothing to tell.
    if (is_canceled_operation(error)) return;
    log_failure(provider_.component, error, provider_.open_failed);
    warn(provider_.name, failure_text(error, provider_.open_failed));
    reject();
}

void CloudFolderPickerDialog::show_empty() {
    stack_.clear();
    listed_.clear();
    fill_list(folder_list(), {});
    path_label()->setText(provider_.name);
    rebuild_breadcrumbs({}, provider_.names_empty_breadcrumbs ? provider_.name : QString());
    // fill_list blocks the list's signals, so the buttons have to be refreshed by hand.
    update_action_buttons();
}

void CloudFolderPickerDialog::open_stack(std::vector<RemoteEntry> stack) {
    if (stack.empty()) return show_empty();
    // The job holds a copy of the last folder and the reply a copy of the whole path, so neither
    // depends on the dialog's state while the listing runs.
    post_job(picker_job<std::vector<RemoteEntry>>(
        [slot = slot_, folder = stack.back()](const ShouldCancel& should_cancel) {
            return slot->session->list_folders(folder, should_cancel);
        },
        [this, stack](std::vector<RemoteEntry> children) {
            stack_ = stack;
            listed_ = std::move(children);
            fill_list(folder_list(), names_of(listed_));
            path_label()->setText(names_of(stack_).join(QStringLiteral(" / ")));
            rebuild_breadcrumbs(names_of(stack_));
            update_action_buttons();
        },
        // A folder removed meanwhile, or the network: the picker stays on the folder it showed.
        [this](std::exception_ptr error) {
            // The log gets list_failed as its context, while the user reads the error's own
            // message, or open_failed when it has none.
            log_failure(provider_.component, error, provider_.list_failed);
            warn(provider_.name, failure_text(error, provider_.open_failed));
        }));
}

// A selected subfolder wins over the open folder. With A / B open, selecting row 1 gives the
// second entry of listed_, no selection (row -1) gives B, and without an open folder there is no
// entry.
std::optional<RemoteEntry> CloudFolderPickerDialog::current_entry() const {
    const int row = folder_list()->currentRow();
    if (row >= 0 && row < static_cast<int>(listed_.size())) return listed_[static_cast<std::size_t>(row)];
    if (!stack_.empty()) return stack_.back();
    return std::nullopt;
}

void CloudFolderPickerDialog::sidebar_changed(int row) {
    if (row < 0 || row >= static_cast<int>(roots_.size())) return show_empty();
    open_stack({roots_[static_cast<std::size_t>(row)]});
}

void CloudFolderPickerDialog::folder_activated(int row) {
    // Row numbers index listed_ directly because fill_list adds the rows in the order of that
    // vector; the two must stay in step.
    if (row < 0 || row >= static_cast<int>(listed_.size())) return;
    auto stack = stack_;
    stack.push_back(listed_[static_cast<std::size_t>(row)]);
    open_stack(std::move(stack));
}

void CloudFolderPickerDialog::breadcrumb_clicked(int position) {
    if (position < 0 || position >= static_cast<int>(stack_.size())) return;
    // Keeps the folders up to and including the clicked one: with A / B / C open, position 1
    // leaves A / B and position 0 leaves A.
    open_stack(std::vector<RemoteEntry>(stack_.begin(), stack_.begin() + position + 1));
}

void CloudFolderPickerDialog::choose_clicked() {
    const auto entry = current_entry();
    if (!entry || busy()) return;
    post_job(picker_job<StorageLocation>(
        [slot = slot_, entry = *entry](const ShouldCancel&) { return slot->session->build_location(entry); },
        [this](StorageLocation location) {
            // Stored before accept, because choose_cloud_folder reads it as soon as exec returns.
            selected_ = std::move(location);
            accept();
        },
        [this](std::exception_ptr error) { warn(provider_.name, failure_text(error, provider_.open_failed)); }));
}

// Expects a trimmed name and compares it with the rows on show, case included: with "Notes"
// listed, "Notes" is refused and "notes" goes on to the provider.
std::optional<QString> CloudFolderPickerDialog::refused_folder_name(const QString& name) const {
    if (provider_.create_in_selected_folder) return std::nullopt;
    if (name.isEmpty()) return QStringLiteral("Enter a folder name.");
    for (int row = 0; row < folder_list()->count(); ++row) {
        if (folder_list()->item(row)->text() == name) {
            return QStringLiteral("A folder with that name already exists here. Choose a different name.");
        }
    }
    return std::nullopt;
}

void CloudFolderPickerDialog::new_folder_clicked() {
    if (!allow_create_folder() || stack_.empty() || busy()) return;
    // Dereferencing current_entry relies on the check above: with an open folder it gives at least
    // that folder.
    const RemoteEntry parent = provider_.create_in_selected_folder ? *current_entry() : stack_.back();
    const auto answer = ask_folder_name();
    if (!answer) return;
    const QString name = answer->trimmed();
    if (const auto refusal = refused_folder_name(name)) return warn(provider_.create_warning_title, *refusal);
    // Only a provider with create_in_selected_folder gets here with a blank name; for the others
    // the refusal above has already returned.
    if (name.isEmpty()) return;
    // The stack names the real path of the new folder, also when it went into a selected subfolder.
    auto stack = stack_;
    // With A / B open and C selected, C is added, so a new folder D opens as A / B / C / D. With
    // nothing selected the parent is B itself, and D opens as A / B / D.
    if (stack.back().item_id != parent.item_id) stack.push_back(parent);
    post_job(picker_job<RemoteEntry>(
        [slot = slot_, parent, name](const ShouldCancel& should_cancel) {
            return slot->session->create_folder(parent, name, should_cancel);
        },
        [this, stack](RemoteEntry created) mutable {
            stack.push_back(std::move(created));
            open_stack(std::move(stack));
        },
        [this](std::exception_ptr error) {
            warn(provider_.create_warning_title, failure_text(error, provider_.create_failed));
        }));
}

std::optional<StorageLocation> choose_cloud_folder(CloudPickerProvider provider, CloudPickerOptions options) {
    CloudFolderPickerDialog dialog(std::move(provider), std::move(options));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selected_location();
}

} // namespace quillmere::storage::ui

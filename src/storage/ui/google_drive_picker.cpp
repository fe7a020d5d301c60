#include "storage/ui/google_drive_picker.h"

#include "storage/ui/picker_errors.h"

#include <QListWidget>
#include <QTimer>

namespace quillmere::storage::ui {

namespace gd = google_drive;

namespace {

const QString PROVIDER = QStringLiteral("Google Drive");
const QString COMPONENT = QStringLiteral("google_drive_picker");
const QString OPEN_CONTEXT = QStringLiteral("Could not open the Google Drive folder picker.");
const QString CREATE_TITLE = QStringLiteral("Create Google Drive Folder");

QStringList names_of(const std::vector<gd::GoogleDriveEntry>& entries) {
    QStringList names;
    for (const auto& entry : entries) names.append(entry.name);
    return names;
}

QStringList names_of(const std::vector<FolderSelection>& stack) {
    QStringList names;
    for (const auto& selection : stack) names.append(selection.entry.name);
    return names;
}

} // namespace

struct GoogleDriveFolderPickerDialog::ClientSlot {
    std::unique_ptr<gd::GoogleDriveClient> client;  // made and used on the worker thread only
};

struct GoogleDriveFolderPickerDialog::Loaded {
    bool canceled = false;
    gd::GoogleDriveAccount account;
    std::vector<gd::GoogleDriveEntry> roots;
};

GoogleDriveFolderPickerDialog::GoogleDriveFolderPickerDialog(bool allow_create_folder,
                                                             GoogleDrivePickerServices services, QWidget* parent)
    : PickerDialog(PROVIDER, picker_platform_profile(services.platform_name), allow_create_folder, services.dialogs,
                   parent),
      services_(std::move(services)), slot_(std::make_shared<ClientSlot>()) {
    set_loading(true);
    QTimer::singleShot(0, this, [this] { guarded([this] { load_roots(); }); });
}

void GoogleDriveFolderPickerDialog::load_roots() {
    if (worker_) return;
    auto make_client = services_.make_client;
    if (!make_client) {
        make_client = [](bool write_access) { return gd::GoogleDriveClient::default_client({.write_access = write_access}); };
    }
    const bool write_access = allow_create_folder();
    start_worker(picker_job<Loaded>(
        [slot = slot_, make_client, write_access](const ShouldCancel& should_cancel) {
            slot->client = make_client(write_access);
            slot->client->ensure_access_token(should_cancel);
            Loaded loaded;
            loaded.account = slot->client->account(should_cancel);
            loaded.roots = slot->client->list_roots();
            loaded.canceled = cancel_requested(should_cancel);
            return loaded;
        },
        [this](Loaded loaded) { roots_loaded(loaded); }, [this](std::exception_ptr error) { load_failed(error); }));
}

void GoogleDriveFolderPickerDialog::roots_loaded(const Loaded& loaded) {
    mark_loading_completed();
    if (loaded.canceled) return;
    account_label()->setText(
        QStringLiteral("Connected account: %1 (%2)").arg(loaded.account.display_name, loaded.account.email));
    stack_.clear();
    roots_ = loaded.roots;
    {
        const QSignalBlocker block(sidebar());
        fill_list(sidebar(), names_of(roots_));
    }
    if (roots_.empty()) return show_empty();
    sidebar()->setCurrentRow(0);
}

void GoogleDriveFolderPickerDialog::load_failed(std::exception_ptr error) {
    mark_loading_completed();
    // The user closed the picker during the sign-in: nothing to tell.
    if (is_canceled_operation(error)) return;
    log_failure(COMPONENT, error, OPEN_CONTEXT);
    warn(PROVIDER, failure_text(error, OPEN_CONTEXT));
    reject();
}

void GoogleDriveFolderPickerDialog::show_empty() {
    stack_.clear();
    listed_.clear();
    fill_list(folder_list(), {});
    path_label()->setText(PROVIDER);
    rebuild_breadcrumbs({}, PROVIDER);
    update_action_buttons();
}

void GoogleDriveFolderPickerDialog::open_stack(std::vector<FolderSelection> stack) {
    if (stack.empty()) return show_empty();
    const FolderSelection folder = stack.back();
    post_job(picker_job<std::vector<gd::GoogleDriveEntry>>(
        [slot = slot_, folder](const ShouldCancel& should_cancel) {
            return slot->client->list_children(
                folder.entry.item_id,
                {.drive_id = folder.drive_id, .folders_only = true, .should_cancel = should_cancel});
        },
        [this, stack](std::vector<gd::GoogleDriveEntry> children) {
            stack_ = stack;
            listed_ = std::move(children);
            fill_list(folder_list(), names_of(listed_));
            path_label()->setText(names_of(stack_).join(QStringLiteral(" / ")));
            rebuild_breadcrumbs(names_of(stack_), PROVIDER);
            update_action_buttons();
        },
        // The picker stays on the folder it showed.
        [this](std::exception_ptr error) {
            log_failure(COMPONENT, error, QStringLiteral("Could not list the Google Drive folder."));
            warn(PROVIDER, failure_text(error, OPEN_CONTEXT));
        }));
}

std::optional<gd::GoogleDriveEntry> GoogleDriveFolderPickerDialog::current_entry() const {
    const int row = folder_list()->currentRow();
    if (row >= 0 && row < static_cast<int>(listed_.size())) return listed_[static_cast<std::size_t>(row)];
    if (!stack_.empty()) return stack_.back().entry;
    return std::nullopt;
}

void GoogleDriveFolderPickerDialog::sidebar_changed(int row) {
    if (row < 0 || row >= static_cast<int>(roots_.size())) return show_empty();
    const auto& root = roots_[static_cast<std::size_t>(row)];
    open_stack({FolderSelection{.entry = root, .drive_id = root.drive_id}});
}

void GoogleDriveFolderPickerDialog::folder_activated(int row) {
    if (row < 0 || row >= static_cast<int>(listed_.size())) return;
    const auto& entry = listed_[static_cast<std::size_t>(row)];
    auto stack = stack_;
    stack.push_back(FolderSelection{.entry = entry, .drive_id = entry.drive_id});
    open_stack(std::move(stack));
}

void GoogleDriveFolderPickerDialog::breadcrumb_clicked(int position) {
    if (position < 0 || position >= static_cast<int>(stack_.size())) return;
    open_stack(std::vector<FolderSelection>(stack_.begin(), stack_.begin() + position + 1));
}

void GoogleDriveFolderPickerDialog::choose_clicked() {
    const auto entry = current_entry();
    if (!entry || busy()) return;
    post_job(picker_job<StorageLocation>(
        [slot = slot_, entry = *entry](const ShouldCancel&) { return slot->client->build_location(entry); },
        [this](StorageLocation location) {
            selected_ = std::move(location);
            accept();
        },
        [this](std::exception_ptr error) { warn(PROVIDER, failure_text(error, OPEN_CONTEXT)); }));
}

void GoogleDriveFolderPickerDialog::new_folder_clicked() {
    if (!allow_create_folder() || stack_.empty() || busy()) return;
    const FolderSelection parent = stack_.back();
    const auto answer = ask_folder_name();
    if (!answer) return;
    const QString name = answer->trimmed();
    if (name.isEmpty()) return warn(CREATE_TITLE, QStringLiteral("Enter a folder name."));
    for (int row = 0; row < folder_list()->count(); ++row) {
        if (folder_list()->item(row)->text() == name) {
            return warn(CREATE_TITLE,
                        QStringLiteral("A folder with that name already exists here. Choose a different name."));
        }
    }
    post_job(picker_job<gd::GoogleDriveEntry>(
        [slot = slot_, parent, name](const ShouldCancel& should_cancel) {
            return slot->client->create_folder(parent.entry.item_id, name,
                                               {.drive_id = parent.drive_id, .should_cancel = should_cancel});
        },
        [this, parent](gd::GoogleDriveEntry created) {
            auto stack = stack_;
            const auto drive_id = created.drive_id ? created.drive_id : parent.drive_id;
            stack.push_back(FolderSelection{.entry = std::move(created), .drive_id = drive_id});
            open_stack(std::move(stack));
        },
        [this](std::exception_ptr error) {
            warn(CREATE_TITLE, failure_text(error, QStringLiteral("Could not create the Google Drive folder.")));
        }));
}

std::optional<StorageLocation> choose_google_drive_folder(const GoogleDrivePickerOptions& options) {
    if (!options.services.cloud_enabled.value_or(GOOGLE_DRIVE_CLOUD_ENABLED)) return std::nullopt;
    GoogleDriveFolderPickerDialog dialog(options.allow_create_folder.value_or(options.write_access), options.services,
                                         options.parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selected_location();
}

} // namespace quillmere::storage::ui

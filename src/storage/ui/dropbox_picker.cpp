#include "storage/ui/dropbox_picker.h"

#include "storage/ui/picker_errors.h"

#include <QListWidget>
#include <QTimer>

namespace quillmere::storage::ui {

namespace {

const QString PROVIDER = QStringLiteral("Dropbox");
const QString COMPONENT = QStringLiteral("dropbox_picker");
const QString OPEN_CONTEXT = QStringLiteral("Could not open the Dropbox folder picker.");

QStringList names_of(const std::vector<RemoteEntry>& entries) {
    QStringList names;
    for (const auto& entry : entries) names.append(entry.name);
    return names;
}

std::vector<RemoteEntry> folders_of(std::vector<RemoteEntry> entries) {
    std::erase_if(entries, [](const RemoteEntry& entry) { return !entry.is_folder; });
    return entries;
}

} // namespace

struct DropboxFolderPickerDialog::ClientSlot {
    std::unique_ptr<dropbox::DropboxClient> client;  // made and used on the worker thread only
};

struct DropboxFolderPickerDialog::Loaded {
    bool canceled = false;
    dropbox::DropboxAccount account;
    std::vector<RemoteEntry> roots;
    std::vector<RemoteEntry> initial_stack;
};

std::optional<StorageLocation> dropbox_initial_location(const std::optional<StorageLocation>& location) {
    if (!location || normalize_provider_key(location->provider()) != QLatin1String("dropbox")) return std::nullopt;
    return location;
}

std::vector<RemoteEntry> dropbox_picker_stack_for_path(RemoteProviderClient& client, const std::vector<RemoteEntry>& roots,
                                                       const QString& initial_path) {
    if (roots.empty()) return {};
    QString path = initial_path.trimmed();
    if (path.isEmpty() || path == QLatin1String("root")) path = QStringLiteral("/");
    if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    std::vector<RemoteEntry> stack{roots.front()};
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        std::optional<RemoteEntry> next;
        for (const RemoteEntry& child : client.list_children(stack.back().item_id)) {
            if (child.is_folder && child.name == component) {
                next = child;
                break;
            }
        }
        if (!next) break;
        stack.push_back(*next);
    }
    return stack;
}

DropboxFolderPickerDialog::DropboxFolderPickerDialog(bool allow_create_folder,
                                                     std::optional<StorageLocation> initial_location,
                                                     DropboxPickerServices services, QWidget* parent)
    : PickerDialog(PROVIDER, picker_platform_profile(services.platform_name, PROVIDER), allow_create_folder,
                   services.dialogs, parent),
      initial_location_(dropbox_initial_location(initial_location)), services_(std::move(services)),
      slot_(std::make_shared<ClientSlot>()) {
    set_loading(true);
    QTimer::singleShot(0, this, [this] { guarded([this] { load_roots(); }); });
}

void DropboxFolderPickerDialog::load_roots() {
    if (worker_) return;
    auto make_client = services_.make_client;
    if (!make_client) {
        make_client = [](bool write_access) { return dropbox::DropboxClient::default_client(write_access); };
    }
    const bool write_access = allow_create_folder();
    const std::optional<QString> initial_path =
        initial_location_ ? std::optional<QString>(initial_location_->root_id()) : std::nullopt;
    start_worker(picker_job<Loaded>(
        [slot = slot_, make_client, write_access, initial_path](const ShouldCancel& should_cancel) {
            slot->client = make_client(write_access);
            Loaded loaded;
            loaded.account = slot->client->account(should_cancel);
            loaded.roots = slot->client->list_roots();
            if (initial_path) loaded.initial_stack = dropbox_picker_stack_for_path(*slot->client, loaded.roots, *initial_path);
            // A picker closed during the sign-in shows nothing of it.
            loaded.canceled = cancel_requested(should_cancel);
            return loaded;
        },
        [this](Loaded loaded) { roots_loaded(loaded); }, [this](std::exception_ptr error) { load_failed(error); }));
}

void DropboxFolderPickerDialog::roots_loaded(const Loaded& loaded) {
    mark_loading_completed();
    if (loaded.canceled) return;
    account_label()->setText(
        QStringLiteral("Connected account: %1 (%2)").arg(loaded.account.display_name, loaded.account.email));
    roots_ = loaded.roots;
    {
        const QSignalBlocker block(sidebar());
        fill_list(sidebar(), names_of(roots_));
    }
    if (!loaded.initial_stack.empty()) {
        const QSignalBlocker block(sidebar());
        sidebar()->setCurrentRow(0);
        open_stack(loaded.initial_stack);
    } else if (!roots_.empty()) {
        sidebar()->setCurrentRow(0);
    } else {
        show_empty();
    }
}

void DropboxFolderPickerDialog::load_failed(std::exception_ptr error) {
    mark_loading_completed();
    // The user closed the picker during the sign-in: nothing to tell.
    if (is_canceled_operation(error)) return;
    log_failure(COMPONENT, error, OPEN_CONTEXT);
    warn(PROVIDER, failure_text(error, OPEN_CONTEXT));
    reject();
}

void DropboxFolderPickerDialog::show_empty() {
    stack_.clear();
    listed_.clear();
    fill_list(folder_list(), {});
    path_label()->setText(PROVIDER);
    rebuild_breadcrumbs({});
    update_action_buttons();
}

void DropboxFolderPickerDialog::open_stack(std::vector<RemoteEntry> stack) {
    if (stack.empty()) return show_empty();
    const QString parent_id = stack.back().item_id;
    post_job(picker_job<std::vector<RemoteEntry>>(
        [slot = slot_, parent_id](const ShouldCancel&) { return folders_of(slot->client->list_children(parent_id)); },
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
            log_failure(COMPONENT, error, QStringLiteral("Could not list the Dropbox folder."));
            warn(PROVIDER, failure_text(error, OPEN_CONTEXT));
        }));
}

std::optional<RemoteEntry> DropboxFolderPickerDialog::current_entry() const {
    const int row = folder_list()->currentRow();
    if (row >= 0 && row < static_cast<int>(listed_.size())) return listed_[static_cast<std::size_t>(row)];
    if (!stack_.empty()) return stack_.back();
    return std::nullopt;
}

void DropboxFolderPickerDialog::sidebar_changed(int row) {
    if (row < 0 || row >= static_cast<int>(roots_.size())) return show_empty();
    open_stack({roots_[static_cast<std::size_t>(row)]});
}

void DropboxFolderPickerDialog::folder_activated(int row) {
    if (row < 0 || row >= static_cast<int>(listed_.size())) return;
    auto stack = stack_;
    stack.push_back(listed_[static_cast<std::size_t>(row)]);
    open_stack(std::move(stack));
}

void DropboxFolderPickerDialog::breadcrumb_clicked(int position) {
    if (position < 0 || position >= static_cast<int>(stack_.size())) return;
    open_stack(std::vector<RemoteEntry>(stack_.begin(), stack_.begin() + position + 1));
}

void DropboxFolderPickerDialog::choose_clicked() {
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

void DropboxFolderPickerDialog::new_folder_clicked() {
    if (!allow_create_folder() || busy()) return;
    const auto parent = current_entry();
    if (!parent) return;
    const auto answer = ask_folder_name();
    if (!answer || answer->trimmed().isEmpty()) return;
    // The stack names the real path of the new folder, also when it went into a selected subfolder.
    auto stack = stack_;
    if (stack.empty() || stack.back().item_id != parent->item_id) stack.push_back(*parent);
    const QString parent_path = parent->path_display.isEmpty() ? parent->item_id : parent->path_display;
    post_job(picker_job<RemoteEntry>(
        [slot = slot_, parent_path, name = answer->trimmed()](const ShouldCancel&) {
            return slot->client->create_folder(parent_path, name);
        },
        [this, stack](RemoteEntry created) mutable {
            stack.push_back(std::move(created));
            open_stack(std::move(stack));
        },
        [this](std::exception_ptr error) {
            warn(PROVIDER, failure_text(error, QStringLiteral("Could not create the Dropbox folder.")));
        }));
}

std::optional<StorageLocation> choose_dropbox_folder(const DropboxPickerOptions& options) {
    DropboxFolderPickerDialog dialog(options.allow_create_folder.value_or(options.write_access), options.initial_location,
                                     options.services, options.parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selected_location();
}

} // namespace quillmere::storage::ui

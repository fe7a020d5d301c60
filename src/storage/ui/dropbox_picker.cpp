/*
 * Connects the shared folder picker to Dropbox. choose_dropbox_folder builds a provider record and
 * the picker's options; the dialog then calls the record's open_session on its worker, which wraps
 * a Dropbox client in a session. The session forwards the picker's requests to that client and
 * drops files from the listings. A remembered Dropbox location becomes the starting path by
 * walking down from the first root, one listing per folder.
 */
#include "storage/ui/dropbox_picker.h"

namespace quillmere::storage::ui {

namespace {

class DropboxPickerSession final : public CloudPickerSession {
public:
    explicit DropboxPickerSession(std::unique_ptr<dropbox::DropboxClient> client) : client_(std::move(client)) {}

    CloudPickerAccount account(const ShouldCancel& should_cancel) override {
        const auto& account = client_->account(should_cancel);
        return {.display_name = account.display_name, .email = account.email};
    }
    std::vector<RemoteEntry> list_roots() override { return client_->list_roots(); }
    std::vector<RemoteEntry> list_folders(const RemoteEntry& folder, const ShouldCancel&) override {
        auto entries = client_->list_children(folder.item_id);
        // The listing is requested without a folder filter, so files are removed here; the picker
        // treats each entry it gets as a folder that can be opened.
        std::erase_if(entries, [](const RemoteEntry& entry) { return !entry.is_folder; });
        return entries;
    }
    // Dropbox names the parent by its path.
    RemoteEntry create_folder(const RemoteEntry& parent, const QString& name, const ShouldCancel&) override {
        return client_->create_folder(parent.path_display.isEmpty() ? parent.item_id : parent.path_display, name);
    }
    StorageLocation build_location(const RemoteEntry& folder) override { return client_->build_location(folder); }
    std::vector<RemoteEntry> initial_stack(const std::vector<RemoteEntry>& roots, const StorageLocation& initial) override {
        // The location's root_id is read as a folder path here, not as an id to look up.
        return dropbox_picker_stack_for_path(*client_, roots, initial.root_id());
    }

private:
    std::unique_ptr<dropbox::DropboxClient> client_;
};

} // namespace

std::optional<StorageLocation> dropbox_initial_location(const std::optional<StorageLocation>& location) {
    if (!location || normalize_provider_key(location->provider()) != QLatin1String("dropbox")) return std::nullopt;
    return location;
}

// Turns the path into its parts and looks each one up among the children of the folder found
// before it. With first root R, "Work/Notes" becomes "/Work/Notes" and gives R, Work, Notes; if
// Notes is gone, the result stops at R, Work. A blank path, "root" and "/" all give R alone.
std::vector<RemoteEntry> dropbox_picker_stack_for_path(RemoteProviderClient& client, const std::vector<RemoteEntry>& roots,
                                                       const QString& initial_path) {
    // An empty stack here makes the picker show its empty view, as there is no root to open
    // either.
    if (roots.empty()) return {};
    QString path = initial_path.trimmed();
    if (path.isEmpty() || path == QLatin1String("root")) path = QStringLiteral("/");
    if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    std::vector<RemoteEntry> stack{roots.front()};
    // Empty parts are skipped, so "/Work//Notes/" is walked like "/Work/Notes".
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        std::optional<RemoteEntry> next;
        for (const RemoteEntry& child : client.list_children(stack.back().item_id)) {
            // A file with the wanted name does not end the search, since it could not be opened as
            // the next step.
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

CloudPickerProvider dropbox_picker_provider(std::function<std::unique_ptr<dropbox::DropboxClient>(bool)> make_client) {
    // Calling an empty std::function throws, so the default client maker takes its place before
    // the record captures it.
    if (!make_client) {
        make_client = [](bool write_access) { return dropbox::DropboxClient::default_client(write_access); };
    }
    return CloudPickerProvider{
        .name = QStringLiteral("Dropbox"),
        .component = QStringLiteral("dropbox_picker"),
        .open_failed = QStringLiteral("Could not open the Dropbox folder picker."),
        .list_failed = QStringLiteral("Could not list the Dropbox folder."),
        .create_failed = QStringLiteral("Could not create the Dropbox folder."),
        .create_warning_title = QStringLiteral("Dropbox"),
        .create_in_selected_folder = true,
        .names_empty_breadcrumbs = false,
        .open_session = [make_client = std::move(make_client)](bool write_access) -> std::unique_ptr<CloudPickerSession> {
            return std::make_unique<DropboxPickerSession>(make_client(write_access));
        },
    };
}

CloudPickerOptions dropbox_picker_options(const DropboxPickerServices& services, bool allow_create_folder,
                                          const std::optional<StorageLocation>& initial_location, QWidget* parent) {
    return CloudPickerOptions{.allow_create_folder = allow_create_folder,
                              .initial_location = dropbox_initial_location(initial_location),
                              .dialogs = services.dialogs,
                              .platform_name = services.platform_name,
                              .parent = parent};
}

// write_access counts only while allow_create_folder is unset. The resulting value both shows the
// New Folder button and is passed to open_session as the access to ask for, so write_access true
// with allow_create_folder false opens the client without write access.
std::optional<StorageLocation> choose_dropbox_folder(const DropboxPickerOptions& options) {
    return choose_cloud_folder(dropbox_picker_provider(options.services.make_client),
                               dropbox_picker_options(options.services,
                                                      options.allow_create_folder.value_or(options.write_access),
                                                      options.initial_location, options.parent));
}

} // namespace quillmere::storage::ui

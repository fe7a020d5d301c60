/*
 * Connects the shared folder picker to Google Drive. choose_google_drive_folder returns at once
 * while the feature is off; otherwise it builds a provider record and the picker's options, and
 * the dialog opens a session on its worker. The session reaches the token and the account through
 * drive() and handles folders through the provider client around it. A folder's drive id goes
 * along with each listing and creation, so the picker can walk down inside a shared drive.
 */
#include "storage/ui/google_drive_picker.h"

#include "storage/google_drive/adapter.h"

namespace quillmere::storage::ui {

namespace gd = google_drive;

namespace {

class GoogleDrivePickerSession final : public CloudPickerSession {
public:
    explicit GoogleDrivePickerSession(std::unique_ptr<gd::GoogleDriveClient> client) : client_(std::move(client)) {}

    CloudPickerAccount account(const ShouldCancel& should_cancel) override {
        // The token comes first so that a needed sign-in happens here, where it can be canceled;
        // list_roots, which the picker calls next, gets no cancel check.
        client_.drive().ensure_access_token(should_cancel);
        const auto account = client_.drive().account(should_cancel);
        return {.display_name = account.display_name, .email = account.email};
    }
    std::vector<RemoteEntry> list_roots() override { return client_.list_roots(); }
    std::vector<RemoteEntry> list_folders(const RemoteEntry& folder, const ShouldCancel& should_cancel) override {
        // folders_only leaves the files out in the client, so the result needs no filter here.
        return client_.list_children(folder.item_id,
                                     {.drive_id = folder.drive_id, .folders_only = true, .should_cancel = should_cancel});
    }
    // A folder made in a shared drive belongs to it even when the reply leaves the drive out.
    RemoteEntry create_folder(const RemoteEntry& parent, const QString& name, const ShouldCancel& should_cancel) override {
        RemoteEntry created =
            client_.create_folder(parent.item_id, name, {.drive_id = parent.drive_id, .should_cancel = should_cancel});
        // list_folders passes on the drive id of the entry it is given, so without this the picker
        // would open the new folder without naming its drive. A drive id in the reply is kept.
        if (!created.drive_id) created.drive_id = parent.drive_id;
        return created;
    }
    StorageLocation build_location(const RemoteEntry& folder) override { return client_.build_location(folder); }

private:
    gd::GoogleDriveProviderClient client_;
};

} // namespace

CloudPickerProvider google_drive_picker_provider(std::function<std::unique_ptr<gd::GoogleDriveClient>(bool)> make_client) {
    // An empty maker is replaced before the record captures it, because open_session calls it
    // without a check.
    if (!make_client) {
        make_client = [](bool write_access) { return gd::GoogleDriveClient::default_client({.write_access = write_access}); };
    }
    return CloudPickerProvider{
        .name = QStringLiteral("Google Drive"),
        .component = QStringLiteral("google_drive_picker"),
        .open_failed = QStringLiteral("Could not open the Google Drive folder picker."),
        .list_failed = QStringLiteral("Could not list the Google Drive folder."),
        .create_failed = QStringLiteral("Could not create the Google Drive folder."),
        .create_warning_title = QStringLiteral("Create Google Drive Folder"),
        .create_in_selected_folder = false,
        .names_empty_breadcrumbs = true,
        .open_session = [make_client = std::move(make_client)](bool write_access) -> std::unique_ptr<CloudPickerSession> {
            return std::make_unique<GoogleDrivePickerSession>(make_client(write_access));
        },
    };
}

CloudPickerOptions google_drive_picker_options(const GoogleDrivePickerServices& services, bool allow_create_folder,
                                               QWidget* parent) {
    // initial_location keeps its default of none, so this picker starts at the first root.
    return CloudPickerOptions{.allow_create_folder = allow_create_folder,
                              .dialogs = services.dialogs,
                              .platform_name = services.platform_name,
                              .parent = parent};
}

std::optional<StorageLocation> choose_google_drive_folder(const GoogleDrivePickerOptions& options) {
    // Tested before a client or dialog is made. A value in services wins over the build flag, so
    // true opens the picker even in a build that has the flag off.
    if (!options.services.cloud_enabled.value_or(GOOGLE_DRIVE_CLOUD_ENABLED)) return std::nullopt;
    return choose_cloud_folder(google_drive_picker_provider(options.services.make_client),
                               google_drive_picker_options(options.services,
                                                           options.allow_create_folder.value_or(options.write_access),
                                                           options.parent));
}

} // namespace quillmere::storage::ui

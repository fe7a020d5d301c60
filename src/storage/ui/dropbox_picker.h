#pragma once

// The Dropbox folder picker: the cloud folder picker on a Dropbox client, reopening at the folder it chose last.

#include "storage/dropbox/client.h"
#include "storage/remote_client.h"
#include "storage/storage_location.h"
#include "storage/ui/cloud_folder_picker.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere::storage::ui {

// Every member left empty means the real thing.
struct DropboxPickerServices {
    // Called on the picker's worker thread.
    std::function<std::unique_ptr<dropbox::DropboxClient>(bool write_access)> make_client{};
    std::shared_ptr<PickerDialogs> dialogs{};
    std::optional<QString> platform_name{};
};

struct DropboxPickerOptions {
    bool write_access = false;
    std::optional<bool> allow_create_folder{};  // none: write_access
    std::optional<StorageLocation> initial_location{};
    QWidget* parent = nullptr;
    DropboxPickerServices services{};
};

// The chosen folder, or none when the user cancels or the picker fails.
std::optional<StorageLocation> choose_dropbox_folder(const DropboxPickerOptions& options = {});

// The location when it is a Dropbox one.
std::optional<StorageLocation> dropbox_initial_location(const std::optional<StorageLocation>& location);

// The folders that lead from the first root to `initial_path`, as far as they exist (names compared exactly).
std::vector<RemoteEntry> dropbox_picker_stack_for_path(RemoteProviderClient& client, const std::vector<RemoteEntry>& roots,
                                                       const QString& initial_path);

CloudPickerProvider dropbox_picker_provider(std::function<std::unique_ptr<dropbox::DropboxClient>(bool)> make_client = {});

// The picker's options for those services; a location of another provider is dropped.
CloudPickerOptions dropbox_picker_options(const DropboxPickerServices& services, bool allow_create_folder,
                                          const std::optional<StorageLocation>& initial_location,
                                          QWidget* parent = nullptr);

} // namespace quillmere::storage::ui

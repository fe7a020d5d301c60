#pragma once

// The Google Drive folder picker: the cloud folder picker on a Google Drive client, with My Drive and the
// shared drives in the sidebar and the chosen folder's shared drive kept as the location's container.
// Switched off by a build flag.

#include "storage/google_drive/client.h"
#include "storage/storage_location.h"
#include "storage/ui/cloud_folder_picker.h"

#include <functional>
#include <memory>
#include <optional>

namespace quillmere::storage::ui {

#ifdef QM_GOOGLE_DRIVE_CLOUD_ENABLED
inline constexpr bool GOOGLE_DRIVE_CLOUD_ENABLED = QM_GOOGLE_DRIVE_CLOUD_ENABLED;
#else
inline constexpr bool GOOGLE_DRIVE_CLOUD_ENABLED = false;
#endif

// Every member left empty means the real thing.
struct GoogleDrivePickerServices {
    // Called on the picker's worker thread.
    std::function<std::unique_ptr<google_drive::GoogleDriveClient>(bool write_access)> make_client{};
    std::shared_ptr<PickerDialogs> dialogs{};
    std::optional<QString> platform_name{};
    std::optional<bool> cloud_enabled{};  // none: GOOGLE_DRIVE_CLOUD_ENABLED
};

struct GoogleDrivePickerOptions {
    bool write_access = false;
    std::optional<bool> allow_create_folder{};  // none: write_access
    QWidget* parent = nullptr;
    GoogleDrivePickerServices services{};
};

// None at once while the flag is off; otherwise the chosen folder, or none.
std::optional<StorageLocation> choose_google_drive_folder(const GoogleDrivePickerOptions& options = {});

CloudPickerProvider google_drive_picker_provider(
    std::function<std::unique_ptr<google_drive::GoogleDriveClient>(bool)> make_client = {});

CloudPickerOptions google_drive_picker_options(const GoogleDrivePickerServices& services, bool allow_create_folder,
                                               QWidget* parent = nullptr);

} // namespace quillmere::storage::ui

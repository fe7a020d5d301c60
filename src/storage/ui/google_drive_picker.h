#pragma once

// The modal Google Drive folder picker, the Dropbox picker's twin: My Drive and the shared drives in the
// sidebar, the chosen folder's shared drive kept as the location's container. Switched off by a build flag.

#include "storage/google_drive/client.h"
#include "storage/storage_location.h"
#include "storage/ui/picker_layout.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere::storage::ui {

#ifdef QM_GOOGLE_DRIVE_CLOUD_ENABLED
inline constexpr bool GOOGLE_DRIVE_CLOUD_ENABLED = QM_GOOGLE_DRIVE_CLOUD_ENABLED;
#else
inline constexpr bool GOOGLE_DRIVE_CLOUD_ENABLED = false;
#endif

// One folder of the stack and the shared drive holding it (none for My Drive).
struct FolderSelection {
    google_drive::GoogleDriveEntry entry;
    std::optional<QString> drive_id;

    bool operator==(const FolderSelection&) const = default;
};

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

class GoogleDriveFolderPickerDialog final : public PickerDialog {
    Q_OBJECT

public:
    GoogleDriveFolderPickerDialog(bool allow_create_folder, GoogleDrivePickerServices services,
                                  QWidget* parent = nullptr);

    const std::optional<StorageLocation>& selected_location() const noexcept { return selected_; }
    const std::vector<FolderSelection>& stack() const noexcept { return stack_; }

    void load_roots();

protected:
    bool has_current_entry() const override { return current_entry().has_value(); }
    bool has_open_folder() const override { return !stack_.empty(); }
    void sidebar_changed(int row) override;
    void folder_activated(int row) override;
    void breadcrumb_clicked(int position) override;
    void choose_clicked() override;
    void new_folder_clicked() override;

private:
    struct Loaded;
    struct ClientSlot;

    std::optional<google_drive::GoogleDriveEntry> current_entry() const;
    void roots_loaded(const Loaded& loaded);
    void load_failed(std::exception_ptr error);
    void open_stack(std::vector<FolderSelection> stack);
    void show_empty();

    GoogleDrivePickerServices services_;
    std::shared_ptr<ClientSlot> slot_;
    std::vector<google_drive::GoogleDriveEntry> roots_;
    std::vector<FolderSelection> stack_;
    std::vector<google_drive::GoogleDriveEntry> listed_;
    std::optional<StorageLocation> selected_;
};

} // namespace quillmere::storage::ui

#pragma once

// The modal Dropbox folder picker: signs in on its worker when needed, shows the top folder in the sidebar and
// the subfolders of the open folder, walks down by double-click and up by breadcrumbs, creates folders, and
// returns the chosen folder's location.

#include "storage/dropbox/client.h"
#include "storage/remote_client.h"
#include "storage/storage_location.h"
#include "storage/ui/picker_layout.h"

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

class DropboxFolderPickerDialog final : public PickerDialog {
    Q_OBJECT

public:
    DropboxFolderPickerDialog(bool allow_create_folder, std::optional<StorageLocation> initial_location,
                              DropboxPickerServices services, QWidget* parent = nullptr);

    const std::optional<StorageLocation>& selected_location() const noexcept { return selected_; }
    const std::vector<RemoteEntry>& stack() const noexcept { return stack_; }

    // Starts signing in and loading the roots; the constructor schedules it for when the event loop runs.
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

    std::optional<RemoteEntry> current_entry() const;
    void roots_loaded(const Loaded& loaded);
    void load_failed(std::exception_ptr error);
    // Lists the last folder of the stack; the stack and the view change only once the listing is in.
    void open_stack(std::vector<RemoteEntry> stack);
    void show_empty();

    std::optional<StorageLocation> initial_location_;
    DropboxPickerServices services_;
    std::shared_ptr<ClientSlot> slot_;
    std::vector<RemoteEntry> roots_;
    std::vector<RemoteEntry> stack_;
    std::vector<RemoteEntry> listed_;
    std::optional<StorageLocation> selected_;
};

} // namespace quillmere::storage::ui

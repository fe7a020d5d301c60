#pragma once

// The modal cloud folder picker: signs in on its worker when needed, shows the provider's top folders in the
// sidebar and the subfolders of the open folder, walks down by double-click and up by breadcrumbs, creates
// folders, and returns the chosen folder's location. What differs between Dropbox and Google Drive lives in
// the provider record: its texts, a few rules of the new folder prompt, and the session that talks to it.

#include "base/cancel.h"
#include "storage/remote_client.h"
#include "storage/storage_location.h"
#include "storage/ui/picker_layout.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmere::storage::ui {

struct CloudPickerAccount {
    QString display_name;
    QString email;
};

// One signed-in client of a provider, made, used and dropped on the picker's worker thread.
class CloudPickerSession {
public:
    virtual ~CloudPickerSession() = default;

    // Signs in when needed; may wait for the browser until the cancel check answers true.
    virtual CloudPickerAccount account(const ShouldCancel& should_cancel) = 0;
    virtual std::vector<RemoteEntry> list_roots() = 0;
    // The subfolders of `folder`, files left out.
    virtual std::vector<RemoteEntry> list_folders(const RemoteEntry& folder, const ShouldCancel& should_cancel) = 0;
    virtual RemoteEntry create_folder(const RemoteEntry& parent, const QString& name,
                                      const ShouldCancel& should_cancel) = 0;
    virtual StorageLocation build_location(const RemoteEntry& folder) = 0;
    // The folders that lead to `initial`, top-level first; empty to open the first root instead.
    virtual std::vector<RemoteEntry> initial_stack(const std::vector<RemoteEntry>& roots, const StorageLocation& initial) {
        (void)roots;
        (void)initial;
        return {};
    }
};

struct CloudPickerProvider {
    QString name;                  // the title of its warnings and of the empty path label
    QString component;             // the error log's tag
    QString open_failed;           // the fallback text of a picker that could not open
    QString list_failed;           // logged when a later listing fails
    QString create_failed;         // the fallback text of a failed new folder
    QString create_warning_title;  // the title of the new folder's warnings
    // True: the new folder goes into the selected subfolder when there is one (else into the open folder),
    // a blank name is ignored and a taken one left to the provider to refuse. False: into the open folder,
    // and a blank or taken name is refused with a warning before the provider is asked.
    bool create_in_selected_folder = false;
    // A muted provider name in the breadcrumb row while no folder is open.
    bool names_empty_breadcrumbs = false;
    // Called on the worker thread; throws when the client cannot be built.
    std::function<std::unique_ptr<CloudPickerSession>(bool write_access)> open_session;
};

struct CloudPickerOptions {
    bool allow_create_folder = false;
    std::optional<StorageLocation> initial_location{};  // one of the provider's, or none
    std::shared_ptr<PickerDialogs> dialogs{};           // empty: the standard ones
    std::optional<QString> platform_name{};             // empty: the running one
    QWidget* parent = nullptr;
};

class CloudFolderPickerDialog final : public PickerDialog {
    Q_OBJECT

public:
    CloudFolderPickerDialog(CloudPickerProvider provider, CloudPickerOptions options);
    ~CloudFolderPickerDialog() override;

    const std::optional<StorageLocation>& selected_location() const noexcept { return selected_; }
    // The open folders, top-level first.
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
    struct SessionSlot;

    std::optional<RemoteEntry> current_entry() const;
    void roots_loaded(const Loaded& loaded);
    void load_failed(std::exception_ptr error);
    // Lists the last folder of the stack; the stack and the view change only once the listing is in.
    void open_stack(std::vector<RemoteEntry> stack);
    void show_empty();
    // The warning text for a new folder's name, or none when the name may go to the provider.
    std::optional<QString> refused_folder_name(const QString& name) const;

    CloudPickerProvider provider_;
    std::optional<StorageLocation> initial_location_;
    std::shared_ptr<SessionSlot> slot_;
    std::vector<RemoteEntry> roots_;
    std::vector<RemoteEntry> stack_;
    std::vector<RemoteEntry> listed_;
    std::optional<StorageLocation> selected_;
};

// Shows the picker modally; the chosen folder, or none when the user cancels or the picker fails.
std::optional<StorageLocation> choose_cloud_folder(CloudPickerProvider provider, CloudPickerOptions options);

} // namespace quillmere::storage::ui

#pragma once

// The "Managed Network Settings" dialog: which CA bundle the Google Drive requests trust, and
// the user's own override of it. GUI thread only.

#include "shell/ui/dialogs.h"

#include <QString>

#include <functional>
#include <optional>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace quillmere::storage::google_drive {
struct GoogleDriveCABundleStatus;
}

namespace quillmere::folder_sync::ui {

struct ManagedNetworkSettingsState {
    QString active_path;
    QString active_source; // saved_override, QUILLMERE_CA_BUNDLE, SSL_CERT_FILE or trustset
    std::optional<QString> stored_override_path{};
    bool stored_override_active = false;
    bool stored_override_valid = true; // false: the saved path names a file that is gone

    bool operator==(const ManagedNetworkSettingsState&) const = default;
};

ManagedNetworkSettingsState network_settings_state(const storage::google_drive::GoogleDriveCABundleStatus& status);

// The "Stored override" value.
QString stored_override_text(const ManagedNetworkSettingsState& state);

// The file dialog of Browse; empty when cancelled.
QString choose_ca_bundle_file(QWidget* owner, const QString& start);

// What the dialog asks of the person beyond itself; empty members mean the real dialogs.
struct NetworkSettingsPrompts {
    // The chosen file's path; empty when the person cancelled.
    std::function<QString(QWidget* owner, const QString& start)> choose_file{};
    std::function<void(QWidget* owner, const shell::MessageDialogOptions& options)> message{};
};

struct NetworkSettingsCallbacks {
    std::function<ManagedNetworkSettingsState()> load_state;
    // Throws with the message to show when the path cannot be stored.
    std::function<void(const QString& path)> save_override;
    std::function<void()> clear_override;
};

// The built dialog and the widgets that change.
struct ManagedNetworkSettingsDialog {
    QDialog* dialog = nullptr;
    QLabel* active_source = nullptr;
    QLabel* active_bundle = nullptr;
    QLabel* stored_override = nullptr;
    QLineEdit* path_input = nullptr;
    QPushButton* browse_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* clear_button = nullptr;
    QLabel* status = nullptr;
};

// Builds the dialog filled from load_state (does not show it).
ManagedNetworkSettingsDialog build_managed_network_settings_dialog(QWidget* parent, NetworkSettingsCallbacks callbacks,
                                                                   NetworkSettingsPrompts prompts = {});
// Builds, runs modally and disposes of the dialog.
void show_managed_network_settings_dialog(QWidget* parent, NetworkSettingsCallbacks callbacks,
                                          NetworkSettingsPrompts prompts = {});

} // namespace quillmere::folder_sync::ui

#pragma once

// The Setup and Sync column of the Folder Sync window: the source and target pickers with their cloud
// buttons, the excludes, "Preview changes", the two modes, "Run sync" and "Cancel". It holds the cloud
// location chosen for each side and reads itself into a SyncFormState; what the buttons start is the
// window's. GUI thread only.

#include "folder_sync/app/models.h"

#include <QGroupBox>
#include <QString>

#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace quillmere::shell {
class PathPickerRow;
}

namespace quillmere::folder_sync::ui {

enum class FormSide { source, target };
QString side_name(FormSide side);  // "source" or "target"

struct FormPanelOptions {
    bool google_drive_enabled = false;
    std::optional<QString> platform_name{};  // the platform's words; none: the running system's
};

class FormPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit FormPanel(const FormPanelOptions& options = {}, QWidget* parent = nullptr);

    // What the window's fields say now; the fields the window does not show keep their defaults.
    SyncFormState form_state() const;
    bool mirror() const;

    std::optional<storage::StorageLocation> location(FormSide side) const;
    // A folder chosen in a cloud picker: the side holds the location and shows its name.
    void set_cloud_location(FormSide side, const storage::StorageLocation& location);
    void set_controls_enabled(bool enabled, bool cancel_enabled);

    shell::PathPickerRow* source_picker;
    shell::PathPickerRow* target_picker;
    shell::PathPickerRow* exclude_file_picker;
    QCheckBox* default_excludes;
    QPlainTextEdit* exclude_patterns;
    QPushButton* preview_button;
    QPushButton* sync_button;
    QPushButton* cancel_button;
    QRadioButton* copy_update_mode;
    QRadioButton* mirror_source_mode;
    QToolButton* source_dropbox_button;
    QToolButton* target_dropbox_button;
    QToolButton* source_drive_button = nullptr;  // none while Google Drive is switched off
    QToolButton* target_drive_button = nullptr;

Q_SIGNALS:
    // Any edit of the folders, excludes or patterns, typed or set; never a mode change.
    void edited();
    void modeChanged(const QString& sync_mode);
    void pickerOpened(quillmere::folder_sync::ui::FormSide side);
    void pickerSelected(quillmere::folder_sync::ui::FormSide side);
    void dropboxRequested(quillmere::folder_sync::ui::FormSide side);
    void googleDriveRequested(quillmere::folder_sync::ui::FormSide side);

private:
    shell::PathPickerRow* build_folder_picker(FormSide side, const FormPanelOptions& options);
    void wire_side(FormSide side);
    std::optional<storage::StorageLocation>& location_slot(FormSide side);

    std::optional<storage::StorageLocation> source_location_;
    std::optional<storage::StorageLocation> target_location_;
};

// A primary button whose content is a row: an 18 px white icon and its text in white.
QPushButton* build_primary_button(const QString& text, const QString& icon_name, const QString& object_name);

} // namespace quillmere::folder_sync::ui

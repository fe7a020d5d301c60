#pragma once

// The scan form of the tools that scan one folder (Duplicate Finder, File Reviewer): the scan folder with its
// local and Dropbox buttons, the minimum size with its hint, the default excludes, the exclude patterns and
// file, the tool's own check boxes, and the scan and cancel buttons. Each tool passes its own words; the
// window wires the buttons. GUI thread only.

#include <QGroupBox>
#include <QIcon>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quillmere::shell {
class PathPickerRow;
}

namespace quillmere::storage::ui {

struct ScanFormOptions {
    QString folder_placeholder;
    bool placeholder_is_tooltip = false;  // the folder field's tooltip repeats its placeholder
    std::optional<QString> platform{};    // names the computer in the browse tooltip; none: the running one
    QString min_size_label;
    QString min_size_info;
    QString min_size;                     // the field's first text
    bool default_excludes = true;
    QString scan_text;
    QIcon scan_icon{};
    int button_min_height = 0;            // 0: the style's
};

class ScanFormPanel final : public QGroupBox {
    Q_OBJECT

public:
    explicit ScanFormPanel(const ScanFormOptions& options, QWidget* parent = nullptr);

    shell::PathPickerRow* scan_folder() const { return scan_folder_; }
    QToolButton* dropbox_button() const { return dropbox_button_; }
    QLineEdit* min_size_input() const { return min_size_input_; }
    QLabel* min_size_hint() const { return min_size_hint_; }
    QCheckBox* default_excludes() const { return default_excludes_; }
    QPlainTextEdit* exclude_patterns() const { return exclude_patterns_; }
    shell::PathPickerRow* exclude_file() const { return exclude_file_; }
    QPushButton* scan_button() const { return scan_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    // A check box with its information icon, above the scan and cancel buttons.
    QCheckBox* add_option(const QString& text, const QString& info, bool checked);
    // A widget below the scan and cancel buttons.
    void add_below_buttons(QWidget* widget);
    // The folder, its Dropbox button, the filters and the added options (not the scan and cancel buttons).
    void set_inputs_enabled(bool enabled);

Q_SIGNALS:
    // The folder was typed or browsed for: a local one, so a cloud folder picked before no longer applies.
    void local_folder_chosen();

private:
    QVBoxLayout* column_ = nullptr;
    int options_end_ = 0;  // the layout index the next option goes to
    shell::PathPickerRow* scan_folder_ = nullptr;
    QToolButton* dropbox_button_ = nullptr;
    QLineEdit* min_size_input_ = nullptr;
    QLabel* min_size_hint_ = nullptr;
    QCheckBox* default_excludes_ = nullptr;
    QPlainTextEdit* exclude_patterns_ = nullptr;
    shell::PathPickerRow* exclude_file_ = nullptr;
    QPushButton* scan_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    std::vector<QCheckBox*> options_;  // added by the tool
};

} // namespace quillmere::storage::ui

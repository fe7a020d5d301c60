#pragma once

// The archive settings of the Photos Archive window: the cutoff date, the three policies and the
// destination, with their own date and combo box controls. GUI thread only.

#include "photo_archive/engine/model.h"

#include <QComboBox>
#include <QDateEdit>
#include <QWidget>

#include <optional>

class QFormLayout;
class QLineEdit;
class QToolButton;

namespace quillmere::shell {
class PathPickerRow;
}

namespace quillmere::photo_archive {

// A date field without spin buttons whose calendar opens from an icon button at its right edge.
class PhotoArchiveDateEdit : public QDateEdit {
    Q_OBJECT

public:
    explicit PhotoArchiveDateEdit(QWidget* parent = nullptr);
    QToolButton* calendar_button() const { return calendar_button_; }
    void open_calendar();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place_button();

    QToolButton* calendar_button_;
    bool calendar_connected_ = false;
};

// A combo box drawn with its own chevron whose popup is never narrower than the field.
class PhotoArchiveComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit PhotoArchiveComboBox(QWidget* parent = nullptr);
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PhotoArchiveSetupForm : public QWidget {
    Q_OBJECT

public:
    explicit PhotoArchiveSetupForm(QWidget* parent = nullptr);

    PhotoArchiveDateEdit* cutoff() const { return cutoff_; }
    PhotoArchiveComboBox* archive_mode() const { return archive_mode_; }
    PhotoArchiveComboBox* edit_policy() const { return edit_policy_; }
    PhotoArchiveComboBox* media_policy() const { return media_policy_; }
    shell::PathPickerRow* destination_picker() const { return destination_picker_; }
    QLineEdit* destination() const;

    // The destination text trimmed, with a leading "~" expanded; none for an empty text.
    std::optional<std::filesystem::path> destination_path() const;
    ArchiveRequest request(std::optional<std::filesystem::path> destination) const;

    // Today, no destination, every combo box on its first item.
    void reset();
    // A policy without an item leaves its combo box as it is.
    void restore(const ArchiveRequest& request);
    void set_locked(bool locked);

Q_SIGNALS:
    // Any control's value changed.
    void changed();

private:
    PhotoArchiveDateEdit* cutoff_;
    PhotoArchiveComboBox* archive_mode_;
    PhotoArchiveComboBox* edit_policy_;
    PhotoArchiveComboBox* media_policy_;
    shell::PathPickerRow* destination_picker_;
};

// One labelled row: the title, an info icon with the description, a stretch; the control at least 35 px high.
void add_form_row(QFormLayout* form, const QString& title, const QString& description, QWidget* control);

} // namespace quillmere::photo_archive

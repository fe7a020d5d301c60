#pragma once

// A path field with a browse button that opens the system's file dialog, and its labelled row.

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QFileDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace quillmere::shell {

struct InlineIconButtonOptions {
    QString tooltip{};
    std::optional<QString> accessible_name{};  // none: the tooltip
    QString object_name = QStringLiteral("pathPickerButton");
    int icon_size = 18;
    int width = 36;
    int height = 32;
};

// A new icon-only tool button configured from the options.
QToolButton* build_inline_icon_button(const QIcon& icon, const InlineIconButtonOptions& options = {},
                                      QWidget* parent = nullptr);

class PathPicker : public QWidget {
    Q_OBJECT

public:
    PathPicker(const QString& label, const QString& dialog_title, bool file_mode = false,
               QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    QLineEdit* input() const { return input_; }
    QToolButton* button() const { return button_; }
    bool file_mode() const { return file_mode_; }
    // The dialog opened by Browse while it is open.
    QFileDialog* open_dialog() const;

    QString text() const;
    void set_text(const QString& value);
    void set_placeholder(const QString& value);

    void set_browse_button_icon_only(const QString& tooltip,
                                     const std::optional<QString>& accessible_name = std::nullopt);
    void configure_browse_button(const QString& text, const QString& tooltip,
                                 const std::optional<QString>& accessible_name = std::nullopt,
                                 std::optional<int> width = std::nullopt);
    // Takes the browse button out of the row, still connected, for the caller to place.
    QToolButton* take_browse_button();
    void add_trailing_button(QAbstractButton* button);

Q_SIGNALS:
    void dialogOpened();
    void pathSelected(const QString& path);

private:
    void browse();

    QLabel* label_;
    QLineEdit* input_;
    QToolButton* button_;
    QHBoxLayout* row_;
    QString dialog_title_;
    bool file_mode_;
    QPointer<QFileDialog> dialog_;
};

class PathPickerRow : public QWidget {
    Q_OBJECT

public:
    PathPickerRow(const QString& label, const QString& dialog_title, bool file_mode = false,
                  QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    PathPicker* picker() const { return picker_; }

    QString text() const { return picker_->text(); }
    void set_text(const QString& value) { picker_->set_text(value); }
    void set_placeholder(const QString& value) { picker_->set_placeholder(value); }
    // Adds a button to the action row below the picker, creating the row on first use.
    void add_action_button(QAbstractButton* button);

private:
    QLabel* label_;
    PathPicker* picker_;
    QVBoxLayout* column_;
    QHBoxLayout* actions_ = nullptr;
};

} // namespace quillmere::shell

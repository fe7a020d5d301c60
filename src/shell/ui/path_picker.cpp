/*
 * Lets the user type a path or pick one in a file dialog, with a field and a Browse button in one
 * row. The button runs browse(), which opens the dialog without blocking; the choice comes back
 * through signals, which fill the field and announce the path. PathPickerRow wraps such a picker,
 * puts the label above it and can add a row of action buttons below.
 */
#include "shell/ui/path_picker.h"

#include "shell/ui/app_icons.h"
#include "shell/ui/input_path_start.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/palette.h"

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmere::shell {
namespace {

constexpr auto& PICKER_ICON_COLOR = shell::palette::NAVY;

// The label is lowered to read as part of a sentence: "Target Folder" gives "Choose target
// folder".
QString choose_text(const QString& label) {
    return QStringLiteral("Choose ") + label.toLower();
}

void set_tooltip_and_name(QWidget* widget, const QString& tooltip, const std::optional<QString>& accessible_name) {
    widget->setToolTip(tooltip);
    // Only a missing name falls back to the tooltip; an empty string that is passed in is used as
    // given.
    widget->setAccessibleName(accessible_name.value_or(tooltip));
}

} // namespace

// The parent owns the button. It shows no text, so the tooltip and accessible name are what tell
// users its purpose.
QToolButton* build_inline_icon_button(const QIcon& icon, const InlineIconButtonOptions& options, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(options.object_name);
    button->setIcon(icon);
    button->setIconSize(QSize(options.icon_size, options.icon_size));
    button->setText(QString());
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setFixedSize(options.width, options.height);
    set_tooltip_and_name(button, options.tooltip, options.accessible_name);
    return button;
}

PathPicker::PathPicker(const QString& label, const QString& dialog_title, bool file_mode, QWidget* parent)
    : QWidget(parent), dialog_title_(dialog_title), file_mode_(file_mode) {
    label_ = plain_label(label, {.object_name = QStringLiteral("fieldLabel"), .parent = this});
    // Labels that fit in 112 px take the same width, so the fields of stacked pickers line up.
    label_->setMinimumWidth(112);

    input_ = new QLineEdit(this);
    input_->setClearButtonEnabled(true);
    input_->addAction(lucide_icon(QStringLiteral("folder"), QString::fromLatin1(PICKER_ICON_COLOR), 16),
                      QLineEdit::LeadingPosition);

    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("pathPickerButton"));
    button_->setIcon(lucide_icon(QStringLiteral("folder-open"), QString::fromLatin1(PICKER_ICON_COLOR), 18));
    button_->setIconSize(QSize(18, 18));
    button_->setText(QStringLiteral("Browse"));
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button_->setFixedSize(104, 32);
    set_tooltip_and_name(button_, choose_text(label), std::nullopt);
    connect(button_, &QToolButton::clicked, this, &PathPicker::browse);

    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->addWidget(label_);
    row_->addWidget(input_, 1);
    row_->addWidget(button_);
}

// Null until browse() has run and again once the dialog has finished.
QFileDialog* PathPicker::open_dialog() const {
    return dialog_.data();
}

QString PathPicker::text() const {
    return input_->text();
}

// Does not emit pathSelected(), which is kept for a choice made in the dialog.
void PathPicker::set_text(const QString& value) {
    input_->setText(value);
}

void PathPicker::set_placeholder(const QString& value) {
    input_->setPlaceholderText(value);
    // Placeholders hold paths; a tooltip that looks like markup would otherwise be rendered as such.
    input_->setToolTip(Qt::mightBeRichText(value)
                           ? QStringLiteral("<p style='white-space:pre'>") + value.toHtmlEscaped() + QStringLiteral("</p>")
                           : value);
}

void PathPicker::set_browse_button_icon_only(const QString& tooltip, const std::optional<QString>& accessible_name) {
    button_->setText(QString());
    button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button_->setFixedSize(36, 32);
    set_tooltip_and_name(button_, tooltip, accessible_name);
}

void PathPicker::configure_browse_button(const QString& text, const QString& tooltip,
                                         const std::optional<QString>& accessible_name, std::optional<int> width) {
    button_->setText(text);
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The constructor and the icon-only mode fix the button's size, which sets its minimum and
    // maximum together. Without a given width both limits are lifted first, or adjustSize() would
    // stay at the old 104 or 36 px. The height keeps its minimum of 32.
    if (width) {
        button_->setFixedSize(*width, 32);
    } else {
        button_->setMinimumSize(0, 32);
        button_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button_->adjustSize();
    }
    set_tooltip_and_name(button_, tooltip, accessible_name);
}

// Only the layout lets go of the button. It remains a child of this picker and still runs
// browse(), so the caller has to place it in another layout.
QToolButton* PathPicker::take_browse_button() {
    row_->removeWidget(button_);
    return button_;
}

void PathPicker::add_trailing_button(QAbstractButton* button) {
    row_->addWidget(button);
}

void PathPicker::browse() {
    Q_EMIT dialogOpened();
    // Worked out anew on each call, so the dialog follows what the field holds now.
    const QString start = resolve_local_dialog_start_path(input_->text());
    auto* dialog = new QFileDialog(this, dialog_title_, start);
    dialog->setDirectory(start);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (file_mode_) {
        dialog->setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    }
    dialog->setWindowModality(Qt::WindowModal);
    // A cancelled dialog does not send fileSelected, so the field keeps its text. The field is
    // filled before pathSelected() goes out, so a listener that calls text() sees the new path.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (path.isEmpty()) return;
        input_->setText(path);
        Q_EMIT pathSelected(path);
    });
    // Runs after both acceptance and cancellation. The pointer is cleared only if it still refers
    // to this dialog, and deletion is deferred because the dialog is still emitting the signal.
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int) {
        if (dialog_ == dialog) dialog_.clear();
        dialog->deleteLater();
    });
    dialog_ = dialog;
    // open() returns at once, so code after browse() cannot expect a path yet.
    dialog->open();
}

PathPickerRow::PathPickerRow(const QString& label, const QString& dialog_title, bool file_mode, QWidget* parent)
    : QWidget(parent) {
    label_ = plain_label(label, {.object_name = QStringLiteral("fieldLabel"), .parent = this});
    picker_ = new PathPicker(QString(), dialog_title, file_mode, this);
    picker_->label()->hide();
    // The inner picker was built with an empty label, which left its tooltip as "Choose " with
    // nothing after it, so both texts are set again from the row's own label.
    picker_->button()->setToolTip(choose_text(label));
    picker_->button()->setAccessibleName(choose_text(label));

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(6);
    column_->addWidget(label_);
    column_->addWidget(picker_);
}

void PathPickerRow::add_action_button(QAbstractButton* button) {
    // The action row is made with the first button, so a picker without actions has no empty row
    // or extra spacing below it.
    if (actions_ == nullptr) {
        actions_ = new QHBoxLayout();
        actions_->setContentsMargins(0, 0, 0, 0);
        actions_->setSpacing(8);
        column_->addLayout(actions_);
    }
    actions_->addWidget(button);
}

} // namespace quillmere::shell

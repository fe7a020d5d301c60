/*
 * Builds the scan form as a single column and keeps two insertion points in it for the tool's own
 * widgets. The constructor notes in options_end_ the index just after the exclude file; add_option
 * inserts there and moves it on, while add_below_buttons inserts just before the closing stretch.
 * Typing or browsing for a folder is passed on as local_folder_chosen. Scan and cancel clicks are
 * not connected here, and set_inputs_enabled leaves those two buttons alone, so their state is the
 * owner's to manage.
 */
#include "storage/ui/scan_form_panel.h"

#include "shell/core/slot_guard.h"
#include "base/form_input.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/palette.h"
#include "shell/ui/app_style.h"
#include "shell/ui/path_picker.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/platform_texts.h"
#include "shell/ui/status_widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace quillmere::storage::ui {
namespace {

// A field's label followed by an information icon with the tooltip.
QWidget* label_row(const QString& text, const QString& tooltip) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("transparentContainer"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell::plain_label(text, {.object_name = QStringLiteral("fieldLabel")}));
    layout->addWidget(new shell::InfoIcon(tooltip));
    // Takes the spare width, so the label and its icon stay together at the left.
    layout->addStretch(1);
    return row;
}

// Returns a bare layout, so the icon is no child of the check box: it stays enabled, with its
// tooltip, when set_inputs_enabled turns the box off.
QHBoxLayout* check_row(QCheckBox* check, const QString& info) {
    auto* row = new QHBoxLayout;
    row->addWidget(check);
    row->addWidget(new shell::InfoIcon(info));
    row->addStretch(1);
    return row;
}

} // namespace

ScanFormPanel::ScanFormPanel(const ScanFormOptions& options, QWidget* parent)
    : QGroupBox(parent), column_(new QVBoxLayout(this)) {
    scan_folder_ = new shell::PathPickerRow(QStringLiteral("Scan folder"), QStringLiteral("Choose folder to scan"));
    scan_folder_->set_placeholder(options.folder_placeholder);
    // A placeholder vanishes once the field has text; the tooltip keeps the hint within reach.
    if (options.placeholder_is_tooltip) scan_folder_->picker()->input()->setToolTip(options.folder_placeholder);
    scan_folder_->picker()->set_browse_button_icon_only(
        QStringLiteral("Choose a scan folder from ") + shell::this_computer_phrase(options.platform),
        QStringLiteral("Choose local scan folder"));
    scan_folder_->picker()->button()->setIcon(
        shell::lucide_icon(QStringLiteral("folder-open"), QString::fromLatin1(shell::palette::NAVY), 18));
    dropbox_button_ = shell::build_inline_icon_button(
        shell::dropbox_icon(18), {.tooltip = QStringLiteral("Choose a scan folder from Dropbox"),
                                  .accessible_name = QStringLiteral("Choose Dropbox scan folder")});
    scan_folder_->picker()->add_trailing_button(dropbox_button_);
    // textEdited fires for a person's typing but not for setText, so code that writes a folder
    // into the field does not announce a local choice. Browsing is reported by the separate
    // connection below.
    connect(scan_folder_->picker()->input(), &QLineEdit::textEdited, this,
            shell::guarded_slot([this](const QString&) { Q_EMIT local_folder_chosen(); }));
    connect(scan_folder_->picker(), &shell::PathPicker::pathSelected, this,
            shell::guarded_slot([this](const QString&) { Q_EMIT local_folder_chosen(); }));
    column_->addWidget(scan_folder_);

    column_->addWidget(label_row(options.min_size_label, options.min_size_info));
    auto* size_row = new QHBoxLayout;
    min_size_input_ = new QLineEdit(options.min_size);
    // The first text is set before the connection below exists, so the hint is worked out once
    // here.
    min_size_hint_ = shell::plain_label(base::format_min_size_hint(min_size_input_->text()),
                                        {.object_name = QStringLiteral("mutedLabel")});
    // A fixed floor keeps the input's width steady while short hints change; a wider hint can
    // still take more room.
    min_size_hint_->setMinimumWidth(72);
    min_size_hint_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Unlike textEdited above, textChanged also fires for setText, so the hint follows values set
    // by code.
    connect(min_size_input_, &QLineEdit::textChanged, this, shell::guarded_slot([this](const QString& text) {
                min_size_hint_->setText(base::format_min_size_hint(text));
            }));
    size_row->addWidget(min_size_input_, 1);
    size_row->addWidget(min_size_hint_, 0, Qt::AlignVCenter);
    column_->addLayout(size_row);

    default_excludes_ = new QCheckBox(QStringLiteral("Use default OS excludes"));
    default_excludes_->setChecked(options.default_excludes);
    column_->addLayout(check_row(
        default_excludes_, QStringLiteral("Default excludes skip common OS metadata and trash files such as .DS_Store, "
                                          "Thumbs.db, and $RECYCLE.BIN/.")));

    column_->addWidget(label_row(
        QStringLiteral("Exclude patterns"),
        QStringLiteral("Names match anywhere in the scan, for example *.tmp, *.log, node_modules/, or .cache/. Patterns "
                       "with \"/\" match from the scan root, for example Projects/Archive/ or build/output/.")));
    exclude_patterns_ = new QPlainTextEdit;
    exclude_patterns_->setPlaceholderText(QStringLiteral("One pattern per line"));
    // Without a cap the text box would claim the column's spare height; longer lists scroll inside
    // it.
    exclude_patterns_->setMaximumHeight(72);
    column_->addWidget(exclude_patterns_);

    column_->addWidget(label_row(
        QStringLiteral("Exclude file"),
        QStringLiteral("Load extra exclude patterns from a text file with one pattern per line. You can use the same "
                       "kinds of entries here, such as *.tmp, node_modules/, or Projects/Archive/.")));
    exclude_file_ = new shell::PathPickerRow(QStringLiteral("Exclude file"), QStringLiteral("Choose exclude pattern file"),
                                             true);
    exclude_file_->label()->hide();  // the label row above names it
    column_->addWidget(exclude_file_);
    // Eight items are in the column by now, so this is 8 and the button row added next takes that
    // index. The first added option goes in at 8, pushes the buttons to 9 and leaves 9 for the
    // next option.
    options_end_ = column_->count();

    auto* buttons = new QHBoxLayout;
    scan_button_ = new QPushButton(options.scan_icon, options.scan_text);
    scan_button_->setObjectName(QStringLiteral("previewPrimaryButton"));
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_button_->setObjectName(QStringLiteral("dangerButton"));
    // Nothing runs yet. set_inputs_enabled does not touch this button, so whoever starts a scan
    // has to enable it.
    cancel_button_->setEnabled(false);
    if (options.button_min_height > 0) {
        scan_button_->setMinimumHeight(options.button_min_height);
        cancel_button_->setMinimumHeight(options.button_min_height);
    }
    buttons->addWidget(scan_button_, 1);
    buttons->addWidget(cancel_button_);
    shell::normalize_button_row({scan_button_, cancel_button_});
    column_->addLayout(buttons);
    // Must stay the last item: add_below_buttons counts back from the end to find its place.
    column_->addStretch(1);
}

// Options appear in the order they are added. The panel owns the check box through its layout, and
// options_ keeps a plain pointer that set_inputs_enabled uses later, so the caller must not delete
// it.
QCheckBox* ScanFormPanel::add_option(const QString& text, const QString& info, bool checked) {
    auto* check = new QCheckBox(text);
    check->setChecked(checked);
    column_->insertLayout(options_end_++, check_row(check, info));
    options_.push_back(check);
    return check;
}

void ScanFormPanel::set_inputs_enabled(bool enabled) {
    for (QWidget* input : std::initializer_list<QWidget*>{scan_folder_, dropbox_button_, min_size_input_,
                                                          default_excludes_, exclude_patterns_, exclude_file_}) {
        input->setEnabled(enabled);
    }
    for (QCheckBox* option : options_) option->setEnabled(enabled);
}

// Widgets stack in call order: with 10 items the new one goes in at index 9 and the stretch moves
// to 10, ready for the next call.
void ScanFormPanel::add_below_buttons(QWidget* widget) {
    // Before the closing stretch.
    column_->insertWidget(column_->count() - 1, widget);
}

} // namespace quillmere::storage::ui

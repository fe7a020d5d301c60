#include "storage/ui/scan_form_panel.h"

#include "shell/core/slot_guard.h"
#include "base/form_input.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/ui/form_rows.h"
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

namespace quillmere::storage::ui {
namespace {

QHBoxLayout* check_row(QCheckBox* check, const QString& info) {
    auto* row = new QHBoxLayout;
    row->addWidget(check);
    row->addWidget(new shell::InfoIcon(info));
    row->addStretch(1);
    return row;
}

} // namespace

ScanFormPanel::ScanFormPanel(ScanFormOptions options, QWidget* parent)
    : QGroupBox(parent), options_(std::move(options)), column_(new QVBoxLayout(this)) {
    scan_folder_ = new shell::PathPickerRow(QStringLiteral("Scan folder"), QStringLiteral("Choose folder to scan"));
    scan_folder_->set_placeholder(options_.folder_placeholder);
    if (options_.placeholder_is_tooltip) scan_folder_->picker()->input()->setToolTip(options_.folder_placeholder);
    scan_folder_->picker()->set_browse_button_icon_only(
        QStringLiteral("Choose a scan folder from ") + shell::this_computer_phrase(options_.platform),
        QStringLiteral("Choose local scan folder"));
    scan_folder_->picker()->button()->setIcon(
        shell::lucide_icon(QStringLiteral("folder-open"), QStringLiteral("#1f3f72"), 18));
    dropbox_button_ = shell::build_inline_icon_button(
        shell::dropbox_icon(18), {.tooltip = QStringLiteral("Choose a scan folder from Dropbox"),
                                  .accessible_name = QStringLiteral("Choose Dropbox scan folder")});
    scan_folder_->picker()->add_trailing_button(dropbox_button_);
    connect(scan_folder_->picker()->input(), &QLineEdit::textEdited, this,
            shell::guarded_slot([this](const QString&) { Q_EMIT local_folder_chosen(); }));
    connect(scan_folder_->picker(), &shell::PathPicker::pathSelected, this,
            shell::guarded_slot([this](const QString&) { Q_EMIT local_folder_chosen(); }));
    column_->addWidget(scan_folder_);

    column_->addWidget(shell::label_row(options_.min_size_label, options_.min_size_info));
    auto* size_row = new QHBoxLayout;
    min_size_input_ = new QLineEdit(options_.min_size);
    min_size_hint_ = shell::plain_label(base::format_min_size_hint(min_size_input_->text()),
                                        {.object_name = QStringLiteral("mutedLabel")});
    min_size_hint_->setMinimumWidth(72);
    min_size_hint_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(min_size_input_, &QLineEdit::textChanged, this, shell::guarded_slot([this](const QString& text) {
                min_size_hint_->setText(base::format_min_size_hint(text));
            }));
    size_row->addWidget(min_size_input_, 1);
    size_row->addWidget(min_size_hint_, 0, Qt::AlignVCenter);
    column_->addLayout(size_row);

    default_excludes_ = new QCheckBox(QStringLiteral("Use default OS excludes"));
    default_excludes_->setChecked(options_.default_excludes);
    column_->addLayout(check_row(
        default_excludes_, QStringLiteral("Default excludes skip common OS metadata and trash files such as .DS_Store, "
                                          "Thumbs.db, and $RECYCLE.BIN/.")));

    column_->addWidget(shell::label_row(
        QStringLiteral("Exclude patterns"),
        QStringLiteral("Names match anywhere in the scan, for example *.tmp, *.log, node_modules/, or .cache/. Patterns "
                       "with \"/\" match from the scan root, for example Projects/Archive/ or build/output/.")));
    exclude_patterns_ = new QPlainTextEdit;
    exclude_patterns_->setPlaceholderText(QStringLiteral("One pattern per line"));
    exclude_patterns_->setMaximumHeight(72);
    column_->addWidget(exclude_patterns_);

    column_->addWidget(shell::label_row(
        QStringLiteral("Exclude file"),
        QStringLiteral("Load extra exclude patterns from a text file with one pattern per line. You can use the same "
                       "kinds of entries here, such as *.tmp, node_modules/, or Projects/Archive/.")));
    exclude_file_ = new shell::PathPickerRow(QStringLiteral("Exclude file"), QStringLiteral("Choose exclude pattern file"),
                                             true);
    exclude_file_->label()->hide();  // the label row above names it
    column_->addWidget(exclude_file_);
    options_end_ = column_->count();

    auto* buttons = new QHBoxLayout;
    scan_button_ = new QPushButton(options_.scan_icon, options_.scan_text);
    scan_button_->setObjectName(QStringLiteral("previewPrimaryButton"));
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_button_->setObjectName(QStringLiteral("dangerButton"));
    cancel_button_->setEnabled(false);
    if (options_.button_min_height > 0) {
        scan_button_->setMinimumHeight(options_.button_min_height);
        cancel_button_->setMinimumHeight(options_.button_min_height);
    }
    buttons->addWidget(scan_button_, 1);
    buttons->addWidget(cancel_button_);
    shell::normalize_button_row({scan_button_, cancel_button_});
    column_->addLayout(buttons);
    column_->addStretch(1);
}

QCheckBox* ScanFormPanel::add_option(const QString& text, const QString& info, bool checked) {
    auto* check = new QCheckBox(text);
    check->setChecked(checked);
    column_->insertLayout(options_end_++, check_row(check, info));
    return check;
}

void ScanFormPanel::add_below_buttons(QWidget* widget) {
    // Before the closing stretch.
    column_->insertWidget(column_->count() - 1, widget);
}

} // namespace quillmere::storage::ui

/*
 * Builds the setup and sync form, turns its widget events into signals, and reads the widgets back
 * into a SyncFormState on request. The constructor lays out the widgets first and connects them
 * last, so both folder pickers exist before wire_side() dereferences them. Each side's state has
 * two parts, the visible picker text and an optional cloud location, and the slots in wire_side()
 * together with set_cloud_location() keep the two in step. Nothing here starts a preview or a
 * sync: clicks on the cloud buttons leave as signals, and the owner locks or unlocks the form
 * through set_controls_enabled().
 */
#include "folder_sync/ui/form_panel.h"

#include "folder_sync/ui/window_texts.h"

#include "shell/core/app_platform_dirs.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/app_style.h"
#include "shell/ui/path_picker.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/platform_texts.h"
#include "shell/ui/status_widgets.h"
#include "shell/ui/palette.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillmere::folder_sync::ui {

namespace {

constexpr auto& FOLDER_ICON_COLOR = shell::palette::NAVY;

// Returns a parentless widget that the caller must add to a layout, and hands its column back
// through inner. The column is always a QVBoxLayout, which is what lets callers cast inner back
// when they need addLayout(), a function QLayout does not offer. Changing the layout type here
// would break those casts.
QWidget* transparent_container(QLayout*& inner, int top_margin, int spacing) {
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("transparentContainer"));
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, top_margin, 0, 0);
    // A negative spacing keeps the style's own value: the excludes block passes -1 for that, while
    // the sync block passes 7 and gets 7 px.
    if (spacing >= 0) column->setSpacing(spacing);
    inner = column;
    return container;
}

QLabel* muted_note(const QString& text) {
    return shell::plain_label(text, {.object_name = QStringLiteral("mutedLabel"), .word_wrap = true});
}

} // namespace

QString side_name(FormSide side) {
    return side == FormSide::source ? QStringLiteral("source") : QStringLiteral("target");
}

// The button's own text stays empty because child labels draw the icon and the caption. The
// accessible name therefore carries the text for screen readers, and anyone changing the caption
// later must change both the label and that name.
QPushButton* build_primary_button(const QString& text, const QString& icon_name, const QString& object_name) {
    auto* button = new QPushButton;
    button->setObjectName(object_name);
    button->setAccessibleName(text);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // This stretch and the equal one after the label share the spare width, which keeps icon and
    // text centred as the button grows.
    row->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(shell::lucide_pixmap(icon_name, QString::fromLatin1(shell::palette::ON_FILL), 18));
    icon->setFixedSize(18, 18);
    // The icon and label lie on top of the button, so they let mouse events through; otherwise
    // hover and presses would land on the labels first.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    QLabel* label = shell::plain_label(text);
    label->setObjectName(QStringLiteral("primaryButtonLabel"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label);
    row->addStretch(1);
    return button;
}

// Initial states are set while nothing is connected yet, so building the form runs none of the
// slots wired at the end. Widgets are created without a parent and get one when their layout is
// attached to the panel.
FormPanel::FormPanel(const FormPanelOptions& options, QWidget* parent) : QGroupBox(parent) {
    auto* column = new QVBoxLayout(this);
    column->addWidget(shell::step_header(QStringLiteral("1"), QStringLiteral("Setup")));

    source_picker = build_folder_picker(FormSide::source, options);
    target_picker = build_folder_picker(FormSide::target, options);
    column->addWidget(source_picker);
    column->addWidget(target_picker);

    auto* excludes_row = new QHBoxLayout;
    default_excludes = new QCheckBox(QStringLiteral("Use default OS excludes"));
    default_excludes->setChecked(true);
    excludes_row->addWidget(default_excludes);
    excludes_row->addWidget(new shell::InfoIcon(QStringLiteral(
        "Default excludes skip common OS metadata and trash files such as .DS_Store, Thumbs.db, and $RECYCLE.BIN/.")));
    excludes_row->addStretch(1);
    column->addLayout(excludes_row);

    QLayout* exclude_inner = nullptr;
    column->addWidget(transparent_container(exclude_inner, 8, -1));
    auto* exclude_title = new QHBoxLayout;
    exclude_title->addWidget(shell::plain_label(QStringLiteral("Exclude patterns"), {.object_name = QStringLiteral("sectionTitle")}));
    exclude_title->addWidget(new shell::InfoIcon(QStringLiteral(
        "Names match anywhere, e.g. *.log or .cache/. Paths with \"/\" match from the source root, e.g. project/.cache/.")));
    exclude_title->addStretch(1);
    // addLayout() belongs to the box layouts, hence the cast; the plain widgets below go in
    // through the QLayout pointer directly.
    static_cast<QVBoxLayout*>(exclude_inner)->addLayout(exclude_title);
    exclude_patterns = new QPlainTextEdit;
    exclude_patterns->setPlaceholderText(QStringLiteral("One pattern per line"));
    exclude_patterns->setMaximumHeight(54);
    exclude_inner->addWidget(exclude_patterns);
    exclude_file_picker = new shell::PathPickerRow(QStringLiteral("Exclude file"),
                                                   QStringLiteral("Choose exclude pattern file"), true);
    exclude_inner->addWidget(exclude_file_picker);

    preview_button = build_primary_button(QStringLiteral("Preview changes"), QStringLiteral("search"),
                                          QStringLiteral("previewPrimaryButton"));
    preview_button->setToolTip(QStringLiteral(
        "Compare source and target without copying files. Shows what would sync and what exists only in target."));
    auto* preview_row = new QHBoxLayout;
    preview_row->addWidget(preview_button);
    shell::normalize_button_row({preview_button});
    column->addLayout(preview_row);

    QLayout* sync_inner = nullptr;
    column->addWidget(transparent_container(sync_inner, 12, 7));
    sync_inner->addWidget(shell::step_header(QStringLiteral("2"), QStringLiteral("Sync")));
    copy_update_mode = new QRadioButton(QStringLiteral("Copy / Update only (recommended)"));
    // Checked before the toggled connections exist, so modeChanged is not emitted for the starting
    // mode. The starting tooltip of the sync button is set by hand below for the same reason.
    copy_update_mode->setChecked(true);
    mirror_source_mode = new QRadioButton(QStringLiteral("Mirror source to target"));
    mirror_source_mode->setToolTip(QStringLiteral("After copy/update succeeds, delete files that exist only in the target."));
    // The group makes the two modes exclusive, so checking one unchecks the other. It is a child
    // of the panel and does not own the radio buttons.
    auto* modes = new QButtonGroup(this);
    modes->addButton(copy_update_mode);
    modes->addButton(mirror_source_mode);
    sync_inner->addWidget(copy_update_mode);
    sync_inner->addWidget(muted_note(QStringLiteral("Copy new files and update changed files. Nothing will be deleted.")));
    sync_inner->addWidget(mirror_source_mode);
    sync_inner->addWidget(
        muted_note(QStringLiteral("Make target exactly the same as source. Extra files in target will be deleted.")));

    sync_button = build_primary_button(QStringLiteral("Run sync"), QStringLiteral("play"), QStringLiteral("syncPrimaryButton"));
    sync_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // false stands for the copy/update mode checked above; the radio slot replaces this tooltip on
    // each later mode change.
    sync_button->setToolTip(sync_button_tooltip(false));
    cancel_button = new QPushButton(QStringLiteral("Cancel"));
    cancel_button->setObjectName(QStringLiteral("dangerButton"));
    cancel_button->setToolTip(QStringLiteral("Request cancellation for the current preview or sync."));
    // Cancel starts disabled and follows its own flag in set_controls_enabled().
    cancel_button->setEnabled(false);
    auto* sync_row = new QHBoxLayout;
    sync_row->addWidget(sync_button);
    sync_row->addWidget(cancel_button);
    shell::normalize_button_row({sync_button, cancel_button});
    static_cast<QVBoxLayout*>(sync_inner)->addLayout(sync_row);
    column->addStretch(1);

    // Needs source_picker and target_picker, so it must stay after both build_folder_picker()
    // calls.
    wire_side(FormSide::source);
    wire_side(FormSide::target);
    const auto edited_slot = shell::guarded_slot([this] { Q_EMIT edited(); });
    // textChanged also fires when code sets the text, so a file chosen by browsing counts as an
    // edit just as typing does.
    connect(exclude_file_picker->picker()->input(), &QLineEdit::textChanged, this, edited_slot);
    connect(default_excludes, &QCheckBox::toggled, this, edited_slot);
    connect(exclude_patterns, &QPlainTextEdit::textChanged, this, edited_slot);
    for (QRadioButton* radio : {copy_update_mode, mirror_source_mode}) {
        // A mode switch toggles both radios, and only the newly checked one gets past the test.
        // Choosing Mirror, for example, sends toggled(false) from copy_update_mode, which is
        // dropped, and toggled(true) from mirror_source_mode, which updates the tooltip and emits
        // modeChanged once. By then mirror() already returns the new state.
        connect(radio, &QRadioButton::toggled, this, shell::guarded_slot([this](bool checked) {
                    if (!checked) return;
                    sync_button->setToolTip(sync_button_tooltip(mirror()));
                    Q_EMIT modeChanged(sync_mode_name(mirror()));
                }));
    }
}

// Creates the picker row for one side and stores that side's cloud buttons in their members; the
// row itself is returned for the constructor to store. Path signals are not connected here but in
// wire_side(), which reads the stored row.
shell::PathPickerRow* FormPanel::build_folder_picker(FormSide side, const FormPanelOptions& options) {
    const bool source = side == FormSide::source;
    const QString name = side_name(side);
    auto* row = new shell::PathPickerRow(source ? QStringLiteral("Source folder") : QStringLiteral("Target folder"),
                                         QStringLiteral("Choose ") + name + QStringLiteral(" folder"));
    const shell::FolderPathPlaceholders placeholders = shell::folder_path_placeholders(options.platform_name);
    row->set_placeholder(source ? placeholders.source : placeholders.target);
    shell::PathPicker* picker = row->picker();
    picker->set_browse_button_icon_only(
        QStringLiteral("Choose a ") + name + QStringLiteral(" folder from ") + shell::this_computer_phrase(options.platform_name),
        QStringLiteral("Choose local ") + name + QStringLiteral(" folder"));
    picker->button()->setIcon(shell::lucide_icon(QStringLiteral("folder-open"), QString::fromLatin1(FOLDER_ICON_COLOR), 18));

    // Captures by reference, which works because it is called only inside this function. The slots
    // connected below outlive the call, so they copy side instead.
    auto cloud_button = [&](const QIcon& icon, const QString& provider) {
        QToolButton* button = shell::build_inline_icon_button(
            icon, {.tooltip = QStringLiteral("Choose a ") + name + QStringLiteral(" folder from ") + provider,
                   .accessible_name = QStringLiteral("Choose ") + provider + QLatin1Char(' ') + name + QStringLiteral(" folder")});
        picker->add_trailing_button(button);
        return button;
    };
    // When Google Drive is off, no button is built and the member keeps its nullptr, so users of
    // the drive buttons must check for null. The Dropbox buttons are built in either case.
    if (options.google_drive_enabled) {
        QToolButton* drive = cloud_button(shell::google_drive_icon(18), QStringLiteral("Google Drive"));
        (source ? source_drive_button : target_drive_button) = drive;
        connect(drive, &QToolButton::clicked, this, shell::guarded_slot([this, side] { Q_EMIT googleDriveRequested(side); }));
    }
    QToolButton* dropbox = cloud_button(shell::dropbox_icon(18), QStringLiteral("Dropbox"));
    (source ? source_dropbox_button : target_dropbox_button) = dropbox;
    connect(dropbox, &QToolButton::clicked, this, shell::guarded_slot([this, side] { Q_EMIT dropboxRequested(side); }));
    return row;
}

// Connects one side's picker so that its cloud location is dropped as soon as the person picks or
// types a local path. Call it once per side, since a second call would connect every slot twice.
void FormPanel::wire_side(FormSide side) {
    shell::PathPicker* picker = (side == FormSide::source ? source_picker : target_picker)->picker();
    connect(picker, &shell::PathPicker::dialogOpened, this, shell::guarded_slot([this, side] { Q_EMIT pickerOpened(side); }));
    connect(picker, &shell::PathPicker::pathSelected, this, shell::guarded_slot([this, side](const QString& path) {
                // The reset comes before the signal, so a pickerSelected handler that asks for
                // location(side) already finds it empty. A blank path, such as one of spaces only,
                // still clears the location but emits nothing.
                location_slot(side).reset();
                if (!path.trimmed().isEmpty()) Q_EMIT pickerSelected(side);
            }));
    // Only the person's own typing makes the side local again; the text a cloud pick sets keeps it cloud.
    connect(picker->input(), &QLineEdit::textEdited, this,
            shell::guarded_slot([this, side](const QString&) { location_slot(side).reset(); }));
    // Unlike textEdited, textChanged also covers text set by code, so edited() reports a cloud
    // pick too without clearing its location.
    connect(picker->input(), &QLineEdit::textChanged, this, shell::guarded_slot([this] { Q_EMIT edited(); }));
}

// Returns a reference so callers can assign or reset the member in place; location() gives
// outsiders a copy instead.
std::optional<storage::StorageLocation>& FormPanel::location_slot(FormSide side) {
    return side == FormSide::source ? source_location_ : target_location_;
}

std::optional<storage::StorageLocation> FormPanel::location(FormSide side) const {
    return side == FormSide::source ? source_location_ : target_location_;
}

// The location is stored before the text is set, so a handler of the edited() signal raised by the
// text change already reads the new location from form_state().
void FormPanel::set_cloud_location(FormSide side, const storage::StorageLocation& location) {
    location_slot(side) = location;
    (side == FormSide::source ? source_picker : target_picker)->set_text(location.display_name());
}

bool FormPanel::mirror() const {
    return mirror_source_mode->isChecked();
}

// Takes a snapshot; later edits do not reach the returned value. For a cloud side the text is the
// location's display name and not a local path, so a reader must look at source_location or
// target_location before treating source or target as a path. The patterns are passed on as one
// block of text, not split into lines here.
SyncFormState FormPanel::form_state() const {
    SyncFormState form;
    form.source = source_picker->text();
    form.target = target_picker->text();
    form.source_location = source_location_;
    form.target_location = target_location_;
    form.default_excludes = default_excludes->isChecked();
    form.exclude_patterns_text = exclude_patterns->toPlainText();
    form.exclude_files_text = exclude_file_picker->text();
    form.delete_extra_target_files = mirror();
    return form;
}

// The two flags are independent because Cancel is needed just when the rest is locked: (false,
// true) suits a running job and (true, false) an idle form.
void FormPanel::set_controls_enabled(bool enabled, bool cancel_enabled) {
    // The list type is spelled out because the pointers have different classes, from which the
    // compiler could not deduce a common element type.
    for (QWidget* widget : std::initializer_list<QWidget*>{source_picker, target_picker, exclude_file_picker,
                                                          default_excludes, exclude_patterns, preview_button,
                                                          sync_button, copy_update_mode, mirror_source_mode}) {
        widget->setEnabled(enabled);
    }
    cancel_button->setEnabled(cancel_enabled);
}

} // namespace quillmere::folder_sync::ui

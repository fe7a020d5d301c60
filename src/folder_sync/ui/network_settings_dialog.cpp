/*
 * Shows which CA bundle is in use and lets the person save or clear an override path. The builder
 * creates the widgets and a shared controller, whose methods the button slots call. Saving and
 * clearing go through the caller's callbacks, and after a success the controller loads the state
 * again and rewrites the labels, so the dialog shows what was stored and not what was typed. A
 * callback refuses by throwing, which leads to a message box and leaves the dialog as it was.
 */
#include "folder_sync/ui/network_settings_dialog.h"

#include "folder_sync/ui/help_dialog.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/app_style.h"
#include "shell/ui/plain_label.h"
#include "storage/google_drive/ca_bundle.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace quillmere::folder_sync::ui {
namespace {

constexpr int DIALOG_WIDTH = 620;
const QString WINDOW_TITLE = QStringLiteral("Managed Network Settings");

QLabel* wrapped(const QString& text, const char* object_name) {
    return shell::plain_label(text, {.object_name = QString::fromLatin1(object_name), .word_wrap = true});
}

// Reads what() as UTF-8, so a path with non-ASCII letters in the message stays readable if it was
// written in that encoding.
QString error_text(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

// Holds the callbacks for the dialog's slots; lives as long as the dialog.
struct Controller {
    // Holds plain pointers to widgets that the dialog owns, so destroying the controller deletes
    // none of them.
    ManagedNetworkSettingsDialog view;
    NetworkSettingsCallbacks callbacks;
    NetworkSettingsPrompts prompts;
    // Kept for refresh(), which has to set the dialog's height again whenever the texts change.
    QVBoxLayout* layout = nullptr;

    // Rewrites every value label and the path field from freshly loaded state, so text typed but
    // not saved is lost. A failure to load is shown in the labels and not passed on, which means
    // the dialog still opens and the given status message still appears.
    void refresh(const QString& status_message) {
        try {
            const ManagedNetworkSettingsState state = callbacks.load_state();
            view.active_source->setText(state.active_source);
            view.active_bundle->setText(state.active_path);
            view.stored_override->setText(stored_override_text(state));
            // Without a saved override the field becomes empty, which brings its placeholder back.
            view.path_input->setText(state.stored_override_path.value_or(QString()));
        } catch (const std::exception& error) {
            // An environment variable names a missing file. A saved override comes first, so
            // saving one that exists is the way out; say so instead of failing to open.
            view.active_source->setText(QStringLiteral("Unavailable"));
            view.active_bundle->setText(error_text(error));
            view.stored_override->setText(QStringLiteral("Save an override to use a CA bundle that exists."));
            view.path_input->clear();
        }
        view.status->setText(status_message);
        // An empty message hides the label, so the layout reserves no line for it when the dialog
        // first opens.
        view.status->setHidden(status_message.isEmpty());
        // The wrapped labels may now need more or fewer lines, and the status line may have
        // appeared or gone. The height is fixed, so it has to be set again after all of these
        // changes.
        shell::set_fixed_dialog_height(view.dialog, layout, DIALOG_WIDTH);
    }

    void browse() {
        // The text in the field is the starting point of the file dialog. A cancelled choice comes
        // back empty and leaves the field alone; a chosen file is merely entered there and takes
        // effect with Save.
        const QString chosen = prompts.choose_file(view.dialog, view.path_input->text().trimmed());
        if (!chosen.isEmpty()) view.path_input->setText(chosen);
    }

    void save() {
        try {
            // The path is trimmed but not checked here; it is the callback that accepts it or
            // throws.
            callbacks.save_override(view.path_input->text().trimmed());
        } catch (const std::exception& error) {
            prompts.message(view.dialog, {.window_title = WINDOW_TITLE,
                                          .title = QStringLiteral("The CA bundle override could not be saved."),
                                          .summary = error_text(error)});
            // Returning before refresh() keeps the rejected path in the field, so it can be
            // corrected instead of typed again.
            return;
        }
        refresh(QStringLiteral("Saved CA bundle override."));
    }

    void clear() {
        try {
            callbacks.clear_override();
        } catch (const std::exception& error) {
            prompts.message(view.dialog, {.window_title = WINDOW_TITLE,
                                          .title = QStringLiteral("The CA bundle override could not be cleared."),
                                          .summary = error_text(error)});
            // As in save(), a failure skips the refresh, so the success message cannot appear
            // after the error.
            return;
        }
        // Loading again shows which source applies once the override is gone, and empties the path
        // field if no saved path remains.
        refresh(QStringLiteral("Cleared CA bundle override."));
    }
};

// Adds a key and an empty value label to one grid row and returns the value label, whose text
// refresh() sets later. The key is aligned to the top because a wrapped path can take several
// lines.
QLabel* add_detail_row(QGridLayout* grid, int row, const QString& key, const char* value_object_name, bool wrap) {
    grid->addWidget(shell::plain_label(key, {.object_name = QStringLiteral("dialogKey")}), row, 0, Qt::AlignTop);
    QLabel* value =
        shell::plain_label(QString(), {.object_name = QString::fromLatin1(value_object_name), .word_wrap = wrap});
    // Lets a long path or an error text be selected and copied, with the mouse or from the
    // keyboard.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    grid->addWidget(value, row, 1);
    return value;
}

} // namespace

QString choose_ca_bundle_file(QWidget* owner, const QString& start) {
    // Returns an empty string when the person cancels, which browse() relies on. The second filter
    // admits bundles with other file extensions.
    return QFileDialog::getOpenFileName(owner, QStringLiteral("Choose CA bundle"), start,
                                        QStringLiteral("PEM files (*.pem *.crt *.cer);;All files (*)"));
}

ManagedNetworkSettingsState network_settings_state(const storage::google_drive::GoogleDriveCABundleStatus& status) {
    return {.active_path = status.active_path,
            .active_source = status.active_source,
            .stored_override_path = status.stored_override_path,
            .stored_override_active = status.stored_override_active,
            .stored_override_valid = status.stored_override_valid};
}

QString stored_override_text(const ManagedNetworkSettingsState& state) {
    // This test has to come first, because both texts below dereference the path. A saved path
    // that is active is named as in use; one that is not active is named together with the
    // fallback.
    if (!state.stored_override_path) return QStringLiteral("No saved override.");
    if (state.stored_override_active) return QStringLiteral("Using saved override: ") + *state.stored_override_path;
    return QStringLiteral("Saved override is currently unavailable and Quillmere fell back to another source: ") +
           *state.stored_override_path;
}

ManagedNetworkSettingsDialog build_managed_network_settings_dialog(QWidget* parent, NetworkSettingsCallbacks callbacks,
                                                                   NetworkSettingsPrompts prompts) {
    // Callers may leave either prompt empty and get the real file dialog and message box. The
    // defaults must be set before the prompts move into the controller, which calls them without a
    // check.
    if (!prompts.choose_file) prompts.choose_file = choose_ca_bundle_file;
    if (!prompts.message) prompts.message = shell::show_message_dialog;

    auto [dialog, layout] =
        shell::base_dialog(parent, QStringLiteral("managedNetworkSettingsDialog"), WINDOW_TITLE, DIALOG_WIDTH);
    auto controller = std::make_shared<Controller>();
    controller->callbacks = std::move(callbacks);
    controller->prompts = std::move(prompts);
    controller->layout = layout;
    // A reference, not a copy: the widgets assigned to it below are the ones the controller's
    // methods use. The return at the end copies these pointers for the caller, and they are valid
    // as long as the dialog exists.
    ManagedNetworkSettingsDialog& view = controller->view;
    view.dialog = dialog;

    layout->addWidget(shell::dialog_title_label(WINDOW_TITLE));
    layout->addWidget(shell::dialog_summary_label(QStringLiteral(
        "Review the active Google Drive CA bundle and optionally persist a Quillmere-specific CA bundle override for "
        "this device.")));

    auto* details = new QWidget;
    details->setObjectName(QStringLiteral("dialogDetails"));
    auto* grid = new QGridLayout(details);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);
    view.active_source = add_detail_row(grid, 0, QStringLiteral("Active source"), "dialogValue", false);
    view.active_bundle = add_detail_row(grid, 1, QStringLiteral("Active bundle"), "dialogValue", true);
    view.stored_override = add_detail_row(grid, 2, QStringLiteral("Stored override"), "dialogSummary", true);
    layout->addWidget(details);

    auto* editor = new QWidget;
    editor->setObjectName(QStringLiteral("dialogDetails"));
    auto* editor_layout = new QVBoxLayout(editor);
    editor_layout->setContentsMargins(14, 14, 14, 14);
    editor_layout->setSpacing(10);
    editor_layout->addWidget(
        shell::plain_label(QStringLiteral("Set a PEM CA bundle path directly or browse for one.")));
    view.path_input = new QLineEdit;
    view.path_input->setObjectName(QStringLiteral("caBundleOverrideInput"));
    view.path_input->setPlaceholderText(QStringLiteral("Path to company CA bundle (.pem)"));
    editor_layout->addWidget(view.path_input);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    view.browse_button = new QPushButton(QStringLiteral("Browse\u2026"));
    view.browse_button->setObjectName(QStringLiteral("secondaryButton"));
    view.save_button = new QPushButton(QStringLiteral("Save override"));
    view.save_button->setObjectName(QStringLiteral("syncPrimaryButton"));
    view.clear_button = new QPushButton(QStringLiteral("Clear override"));
    view.clear_button->setObjectName(QStringLiteral("secondaryButton"));
    for (QPushButton* button : {view.browse_button, view.save_button, view.clear_button}) {
        // Keeps Enter in the path field from pressing one of these three, so an override is not
        // saved or cleared by accident.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    row->addStretch(1);
    shell::normalize_button_row({view.browse_button, view.save_button, view.clear_button});
    editor_layout->addLayout(row);
    layout->addWidget(editor);

    view.status = wrapped(QString(), "mutedLabel");
    layout->addWidget(view.status);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so the box reports it through rejected and not through
    // accepted.
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(box);

    // The slots share the controller, so it lives exactly as long as the dialog's connections.
    QObject::connect(view.browse_button, &QPushButton::clicked, dialog,
                     shell::guarded_slot([controller] { controller->browse(); }));
    QObject::connect(view.save_button, &QPushButton::clicked, dialog,
                     shell::guarded_slot([controller] { controller->save(); }));
    QObject::connect(view.clear_button, &QPushButton::clicked, dialog,
                     shell::guarded_slot([controller] { controller->clear(); }));

    // Has to follow the creation of all labels, the field and the status line, since refresh()
    // writes to each of them. The empty message keeps the status line hidden at first.
    controller->refresh(QString());
    return view;
}

void show_managed_network_settings_dialog(QWidget* parent, NetworkSettingsCallbacks callbacks,
                                          NetworkSettingsPrompts prompts) {
    // The returned view is a temporary, but the dialog does not depend on it: the slot connections
    // hold the controller until the dialog is destroyed.
    run_dialog_and_dispose(
        build_managed_network_settings_dialog(parent, std::move(callbacks), std::move(prompts)).dialog);
}

} // namespace quillmere::folder_sync::ui

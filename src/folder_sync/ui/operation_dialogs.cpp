/*
 * Builds the confirmation shown before a sync and runs the modal dialogs of that flow. The free
 * confirm_sync turns the request and the preview counts into content and hands it to
 * SyncDialogs::confirm_sync, which builds the dialog, runs it and reduces its result to a bool.
 * Building is separate from running, so the widgets can be made and looked at without entering a
 * modal loop.
 */
#include "folder_sync/ui/operation_dialogs.h"

#include "shell/ui/dialogs.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace quillmere::folder_sync::ui {

namespace {
constexpr int CONFIRM_SYNC_WIDTH = 560;
// The detail card's margins (16 each side), key column (138) and column gap (18).
constexpr int DETAIL_CARD_CHROME = 16 + 16 + 138 + 18;
}

QDialog* build_confirm_sync_dialog(QWidget* parent, const ConfirmSyncContent& content) {
    auto [dialog, layout] =
        shell::base_dialog(parent, QStringLiteral("standardDialog"), QStringLiteral("Confirm Sync"), CONFIRM_SYNC_WIDTH);
    layout->setSpacing(20);
    layout->addWidget(shell::dialog_title_label(QStringLiteral("Run sync with the latest preview counts?")));
    layout->addWidget(shell::dialog_summary_label(content.summary));
    QWidget* details = shell::build_detail_table_card(content.rows);
    // A word-wrapped value would otherwise be measured at its narrowest and cut off; long paths need
    // the whole value column.
    const QMargins margins = layout->contentsMargins();
    // The card takes 188 in all, so with layout margins of, say, 24 on each side a value gets 560
    // - 48 - 188 = 324. A change to the card's own margins or columns has to be carried into
    // DETAIL_CARD_CHROME.
    const int value_width = CONFIRM_SYNC_WIDTH - margins.left() - margins.right() - DETAIL_CARD_CHROME;
    for (QLabel* value : details->findChildren<QLabel*>(QStringLiteral("dialogValue"))) {
        value->setMinimumWidth(value_width);
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    }
    layout->addWidget(details);
    layout->addLayout(shell::build_dialog_actions(
        dialog,
        {shell::DialogAction{.label = QStringLiteral("Cancel"), .result = QStringLiteral("reject")},
         shell::DialogAction{.label = QStringLiteral("Run Sync"),
                             .result = QStringLiteral("accept"),
                             .object_name = QStringLiteral("syncPrimaryButton"),
                             .is_default = true}},
        nullptr, true));
    // Comes last, once the layout holds every widget and the values have their width.
    shell::set_fixed_dialog_height(dialog, layout, CONFIRM_SYNC_WIDTH);
    return dialog;
}

bool confirm_sync(QWidget* parent, const SyncRunRequest& request, const PreviewCounts& counts) {
    return SyncDialogs().confirm_sync(parent, confirm_sync_content(request, counts));
}

shell::MessageDialogOptions already_in_sync_dialog_options() {
    return {.window_title = QStringLiteral("Already In Sync"),
            .title = QStringLiteral("Source and target are already in sync."),
            .summary = QStringLiteral("There are no files to copy, update, or delete for the current preview.")};
}

void show_already_in_sync_dialog(QWidget* parent) {
    shell::show_message_dialog(parent, already_in_sync_dialog_options());
}

bool SyncDialogs::confirm_sync(QWidget* owner, const ConfirmSyncContent& content) {
    // The dialog is deleted on return even when it has an owner; deleting a child takes it off its
    // parent. Closing the window counts as a no, like Cancel.
    const std::unique_ptr<QDialog> dialog(build_confirm_sync_dialog(owner, content));
    return dialog->exec() == QDialog::Accepted;
}

} // namespace quillmere::folder_sync::ui

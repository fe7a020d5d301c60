/*
 * Gives picker tests their waiting helpers, their access to list rows and dialogs wired to the
 * fake accounts. The waits poll a condition while processing events on the calling thread, so what
 * a picker's worker posts to that thread can arrive. The client factories capture the fixture and
 * count their calls, which is why the fixture must outlive the workers that use them.
 */
#include "picker_fixture.h"

#include <QElapsedTimer>
#include <QListWidget>

namespace quillmere::storage::ui::testing {

bool wait_until(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // processing an event.
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() returns at once when nothing is pending; the pause keeps the loop from
        // spinning.
        QThread::msleep(2);
    }
    return true;
}

bool wait_idle(const PickerDialog& dialog) {
    return wait_until([&] { return dialog.loading_completed() && !dialog.busy(); });
}

QStringList list_texts(const QListWidget* list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) texts.append(list->item(row)->text());
    return texts;
}

bool open_folder(PickerDialog& dialog, const QString& name) {
    for (int row = 0; row < dialog.folder_list()->count(); ++row) {
        QListWidgetItem* item = dialog.folder_list()->item(row);
        if (item->text() != name) continue;
        // Emits the signal itself, so no mouse position or visible row is needed. Only the first
        // row with that text is opened.
        Q_EMIT dialog.folder_list()->itemDoubleClicked(item);
        return wait_idle(dialog);
    }
    return false;
}

PickerTest::~PickerTest() {
    // A worker left signing in must end before the fakes it talks to go away.
    wait_until([] { return surviving_picker_workers() == 0; });
    // processEvents() does not dependably run deleteLater() deletions, so they are sent
    // explicitly, for all receivers, while the members still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

DropboxPickerServices PickerTest::dropbox_services() {
    return {.make_client =
                [this](bool write_access) {
                    ++clients_made_;
                    // Compares with the application's thread, so a client made on the GUI thread
                    // shows up in a count of its own.
                    if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++clients_made_on_gui_thread_;
                    return dropbox_.client(write_access);
                },
            .dialogs = dialogs_,
            .platform_name = QStringLiteral("linux")};
}

GoogleDrivePickerServices PickerTest::google_services() {
    return {.make_client =
                [this](bool write_access) {
                    ++clients_made_;
                    if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++clients_made_on_gui_thread_;
                    return google_.client(write_access);
                },
            .dialogs = dialogs_,
            .platform_name = QStringLiteral("linux"),
            .cloud_enabled = true};
}

std::unique_ptr<CloudFolderPickerDialog> PickerTest::dropbox_picker(bool allow_create,
                                                                    const std::optional<StorageLocation>& initial) {
    const auto services = dropbox_services();
    return std::make_unique<CloudFolderPickerDialog>(dropbox_picker_provider(services.make_client),
                                                     dropbox_picker_options(services, allow_create, initial));
}

std::unique_ptr<CloudFolderPickerDialog> PickerTest::google_picker(bool allow_create) {
    const auto services = google_services();
    return std::make_unique<CloudFolderPickerDialog>(google_drive_picker_provider(services.make_client),
                                                     google_drive_picker_options(services, allow_create));
}

} // namespace quillmere::storage::ui::testing

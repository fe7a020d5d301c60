#include "picker_fixture.h"

#include <QElapsedTimer>
#include <QListWidget>

namespace quillmere::storage::ui::testing {

bool wait_until(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
        Q_EMIT dialog.folder_list()->itemDoubleClicked(item);
        return wait_idle(dialog);
    }
    return false;
}

PickerTest::~PickerTest() {
    // A worker left signing in must end before the fakes it talks to go away.
    wait_until([] { return surviving_picker_workers() == 0; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

DropboxPickerServices PickerTest::dropbox_services() {
    return {.make_client =
                [this](bool write_access) {
                    ++clients_made_;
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

} // namespace quillmere::storage::ui::testing

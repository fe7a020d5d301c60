// A picker on a fake provider with a few folders, opened one level down, for screenshots under Xvfb:
//   qm_picker_gallery dropbox|google_drive

#include "storage/ui/dropbox_picker.h"
#include "storage/ui/google_drive_picker.h"

#include "shell/ui/app_style.h"
#include "support/cloud_fakes.h"
#include "support/temp_env.h"

#include <QApplication>
#include <QListWidget>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace quillmere;

namespace {

// Opens the folder of that name once the picker is idle.
void open_when_idle(storage::ui::PickerDialog* picker, const QString& name) {
    // The picker owns the timer and is also the connection's context, so neither can outlive it.
    // The timer is started before exec() and first fires once that event loop runs.
    auto* timer = new QTimer(picker);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, picker, [picker, timer, name] {
        // Not ready yet: the next tick, 20 ms later, tries again.
        if (!picker->loading_completed() || picker->busy()) return;
        // Stopped before the folder is opened, so a later tick cannot open it a second time. If no
        // row has that name, the picker stays at the top level.
        timer->stop();
        const auto items = picker->folder_list()->findItems(name, Qt::MatchExactly);
        if (!items.isEmpty()) Q_EMIT picker->folder_list()->itemDoubleClicked(items.front());
    });
    timer->start();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setStyleSheet(shell::warm_blue_stylesheet());
    // Any other argument, or none, shows the Dropbox picker.
    const bool google = argc > 1 && std::strcmp(argv[1], "google_drive") == 0;
    quillmere::testing::TempDataHome home;

    if (google) {
        quillmere::testing::FakeGoogleAccount account;
        account.store_sign_in();
        account.fake.add_shared_drive("drive-team", "Team Projects");
        const std::string photos = account.fake.add_folder("root", "Photos");
        account.fake.add_folder("root", "Documents");
        // The last name carries markup, so a screenshot shows whether the picker draws folder
        // names as plain text.
        for (const char* name : {"2022", "2023", "2024 <b>trip</b>"}) account.fake.add_folder(photos, name);
        account.fake.add_file(photos, "cover.jpg", "jpeg");
        // Declared after the account, so it is destroyed first: its provider holds a reference to
        // the account.
        storage::ui::CloudFolderPickerDialog picker(
            storage::ui::google_drive_picker_provider([&account](bool write) { return account.client(write); }),
            {.allow_create_folder = true});
        open_when_idle(&picker, QStringLiteral("Photos"));
        return picker.exec() == QDialog::Accepted ? 0 : 1;
    }
    quillmere::testing::FakeDropboxAccount account;
    account.store_sign_in();
    // No call adds "/Work" itself, yet it is the folder opened below, so this relies on the fake
    // listing the parents of the paths it is given.
    for (const char* path : {"/Work/2023", "/Work/2024", "/Work/Clients", "/Home", "/Camera Uploads"}) {
        account.fake.add_folder(path);
    }
    account.fake.add_file("/Work/budget.xlsx", "numbers");
    storage::ui::CloudFolderPickerDialog picker(
        storage::ui::dropbox_picker_provider([&account](bool write) { return account.client(write); }),
        {.allow_create_folder = true});
    open_when_idle(&picker, QStringLiteral("Work"));
    return picker.exec() == QDialog::Accepted ? 0 : 1;
}

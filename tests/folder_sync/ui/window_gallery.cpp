// The Folder Sync window under the application stylesheet, on sample folders, to look at:
//   scripts/screenshot window.png -- build/tests/folder_sync/ui/qm_folder_sync_window_gallery empty
//   ... qm_folder_sync_window_gallery preview | confirm | running | complete (a mirror) | complete-copy
//   ... | incomplete (a preview that could not read a source folder) | unresolved (a sync that left files)

#include "folder_sync/app/controllers.h"
#include "folder_sync/ui/folder_sync_window.h"

#include "base/paths.h"
#include "shell/core/slot_guard.h"
#include "shell/ui/app_style.h"
#include "shell/ui/path_picker.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <thread>

#include <fcntl.h>

using namespace quillmere;
using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::ui;

namespace {

namespace fs = std::filesystem;

// Agrees to the sync without showing anything and drops messages, so no modal dialog stops the run
// or covers the window. The "confirm" state does not pass through here; it builds its dialog
// directly.
class GalleryDialogs : public SyncDialogs {
public:
    bool confirm_sync(QWidget*, const ConfirmSyncContent&) override { return true; }
    void message(QWidget*, const shell::MessageDialogOptions&) override {}
};

// Missing parents are created first, which is also how the "unresolved" state gets a folder named
// report.pdf: it writes report.pdf/keep.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

void sample_folders(const fs::path& root) {
    for (const char* name : {"notes/meeting.txt", "photos/beach.jpg", "photos/hills.jpg", "report.pdf", "budget.xlsx"}) {
        write(root / "source" / name, name);
    }
    write(root / "source" / "todo.md", "same");
    write(root / "target" / "todo.md", "same");
    write(root / "target" / "report.pdf", "older report");
    write(root / "target" / "old-draft.docx", "left over");
}

// Polls until the condition holds, then runs the step once.
void when(const std::function<bool()>& condition, const std::function<void()>& step) {
    // The timer has no parent and owns copies of both functions. What they capture by reference
    // must live until the event loop ends, as the locals of run() do.
    auto* timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, shell::guarded_slot([timer, condition, step] {
                         if (!condition()) return;
                         // Stopped before the step runs, so a step that enters an event loop of
                         // its own is not started again. deleteLater keeps the timer, and the
                         // lambda now running, alive until control is back in the loop.
                         timer->stop();
                         timer->deleteLater();
                         step();
                     }));
    timer->start();
}

// Sets up the folders and seams for the named state, then lets the window work its way there
// through a preview and, for some states, a sync. A name that matches none of the checks ends as a
// finished preview in mirror mode.
int run(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setStyleSheet(shell::warm_blue_stylesheet());
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("empty");
    // Declared before the window, so the folder with the samples, the database and the logs is
    // removed only after the window is gone.
    QTemporaryDir dir;
    const fs::path root = base::to_path(dir.path());
    sample_folders(root);

    FolderSyncWindowOptions options;
    options.dialogs = std::make_shared<GalleryDialogs>();
    options.frame.support_prompt_db = root / "support.db";
    options.worker_environment = {.places = {.database_path = root / "state.sqlite", .observability_root = root / "logs"}};
    if (what == QLatin1StringView("incomplete")) {
        // The source folder "photos" cannot be read, as for a folder of another user.
        options.worker_environment.seams.open_folder = [](int parent, const std::string& name, const std::string& path,
                                                          int flags) {
            // Matches the folder itself, not the files in it, and fails the way openat does: -1
            // with errno set. Other folders are opened for real.
            if (path.ends_with("/photos")) {
                errno = EACCES;
                return -1;
            }
            return ::openat(parent, name.c_str(), flags);
        };
    }
    if (what == QLatin1StringView("unresolved")) {
        // Folders in the target where the source has files: their copies fail.
        for (const char* name : {"report.pdf", "budget.xlsx"}) {
            // The sample report.pdf is a file in the target and would stop a folder of that name
            // from being created. budget.xlsx is not there yet, and removing a missing path is no
            // error.
            fs::remove(root / "target" / name);
            write(root / "target" / name / "keep", "blocks the copy");
        }
    }
    if (what == QLatin1StringView("running")) {
        // Holds the sync at its start, so the window stays in its running state.
        options.worker_environment.on_run_opened = [] {
            static std::atomic<int> runs{0};
            // The first run is the preview, which must finish or the sync would never be started.
            // The second is the sync, and it is held until its thread is asked to stop.
            if (++runs < 2) return;
            while (!QThread::currentThread()->isInterruptionRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
    }
    FolderSyncWindow window({}, std::move(options));
    window.show();
    if (what == QLatin1StringView("empty")) return app.exec();

    window.form()->source_picker->set_text(base::to_qstring(root / "source"));
    window.form()->target_picker->set_text(base::to_qstring(root / "target"));
    // These four states stay in copy mode; "confirm", "running" and "complete" switch to mirror.
    if (what != QLatin1StringView("preview") && what != QLatin1StringView("complete-copy") &&
        what != QLatin1StringView("incomplete") && what != QLatin1StringView("unresolved")) {
        window.form()->mirror_source_mode->setChecked(true);
    }
    window.start_preview();
    // The preview runs on a worker, so the next step waits for both its result and the worker's
    // end.
    when([&] { return window.has_active_preview() && !window.worker_running(); }, [&] {
        if (what == QLatin1StringView("confirm")) {
            const SyncRunRequest request = SyncFormController::build_sync_request(window.form()->form_state());
            QDialog* dialog = build_confirm_sync_dialog(&window, confirm_sync_content(request, *window.active_preview_counts()));
            // show() returns at once, unlike exec(), so the step can finish and the main loop goes
            // on.
            dialog->show();
        } else if (what == QLatin1StringView("running") || what.startsWith(QLatin1StringView("complete")) ||
                   what == QLatin1StringView("unresolved")) {
            window.start_sync();
        }
        if (what == QLatin1StringView("incomplete") || what == QLatin1StringView("unresolved")) {
            // Down to the activity log, where these outcomes name the folders and files.
            when([&] { return !window.worker_running(); }, [&] {
                // After "unresolved" this waits for the sync to end. For "incomplete" no sync was
                // started, so the first poll already passes.
                for (QScrollArea* area : window.findChildren<QScrollArea*>()) {
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                }
            });
        }
    });
    const int status = app.exec();
    // Closing the window can leave a worker running, and the held sync has no time limit of its
    // own, so it is asked to stop before the window is destroyed.
    window.cancel_workers();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Errors thrown during setup, such as a sample folder that cannot be created, end as one
        // line on stderr and exit code 1.
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "window gallery: %s\n", error.what());
        return 1;
    }
}

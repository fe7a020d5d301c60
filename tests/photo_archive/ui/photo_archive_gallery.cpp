// The Photos Archive window on a stand-in library, in one state, for screenshots:
//   scripts/screenshot out.png --delay 6 -- build/tests/photo_archive/ui/qm_photo_archive_gallery [setup|preview|files|archiving|saved-run|large|large-loading]
// "saved-run" pauses an archive in a first window, closes it and opens a second one, which asks about it.
// "large" opens on a saved preview of 50,000 files and shows its Files tab; "large-loading" shows the window
// while it reads that review.

#include "photo_archive/ui/large_run.h"
#include "photo_archive/ui/window_test_support.h"

#include "shell/ui/app_style.h"
#include "photo_archive/ui/files_table_widget.h"
#include "shell/ui/progress_widgets.h"

#include <QApplication>
#include <QDateEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

using namespace quillmere;
using namespace quillmere::photo_archive;

namespace {

// Runs the step once the condition holds, polling on the event loop.
void when(std::function<bool()> condition, std::function<void()> step) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, condition = std::move(condition), step = std::move(step)] {
        if (!condition()) return;
        timer->stop();
        timer->deleteLater();
        step();
    });
    timer->start(20);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    try {
        app.setStyleSheet(shell::warm_blue_stylesheet());
        // The saved-run state closes its first window before it opens the second.
        app.setQuitOnLastWindowClosed(false);
        const QString state = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("setup");
        photo_archive::testing::WindowRig rig;
        if (state.startsWith(QLatin1String("large"))) {
            photo_archive::testing::store_large_preview(*rig.environment.places.database_path, rig.dest.path(), 50000);
            if (state == QLatin1String("large-loading")) {
                // The review is held until the window closes.
                rig.environment.checkpoint = [](const QString& point, const ShouldCancel& should_cancel) {
                    while (point == QLatin1String("review") && !should_cancel()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                };
            }
            PhotoArchiveWindow* window = rig.open(false);
            window->show();
            when([&] { return !window->worker_running() && window->preview_items()->isEnabled(); },
                 [&] { window->preview_tabs()->setCurrentIndex(1); });
            return app.exec();
        }
        photo_archive::testing::fill_library(rig.library, state == QLatin1String("setup") ? 0 : 40, 512 * 1024);
        PhotoArchiveWindow* window = rig.open();
        window->setup_form()->cutoff()->setDate(QDate(2024, 1, 1));
        rig.set_destination(rig.dest.path());
        if (state != QLatin1String("setup")) {
            window->preview_button()->click();
            when([&] { return window->cta() == PhotoArchiveCta::start; }, [&] {
                if (state == QLatin1String("preview")) return;
                if (state == QLatin1String("files")) {
                    window->preview_tabs()->setCurrentIndex(1);
                    return;
                }
                rig.dialogs->confirm_answers = {true};
                window->start_button()->click();
                if (state != QLatin1String("saved-run")) return;
                when([&] { return window->operation_progress()->progress()->value() > 3; }, [&] {
                    window->close();
                    when([&] { return rig.window.isNull(); }, [&] {
                        // The second opening asks with the real dialogs.
                        PhotoArchiveWindowOptions options{.environment = rig.environment};
                        auto* again = new PhotoArchiveWindow({.on_return_home = [] {}}, std::move(options));
                        again->show();
                    });
                });
            });
        }
        return app.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

// The Photos Archive window on a stand-in library, in one state, for screenshots:
//   scripts/screenshot out.png --delay 6 -- build/tests/photo_archive/ui/qm_photo_archive_gallery [setup|preview|files|archiving|saved-run|large|large-loading|preview-failed|unfinished-preview|destination-gone|read-only]
// "saved-run" pauses an archive in a first window, closes it and opens a second one, which asks about it.
// "large" opens on a saved preview of 50,000 files and shows its Files tab; "large-loading" shows the window
// while it reads that review. "preview-failed": a preview without a Photos library, with Start archive's
// tooltip shown; "unfinished-preview": a second window asks about a preview that stopped part-way;
// "destination-gone": the destination goes away before the reclaim, and the stop says so; "read-only": a second
// window meets an archive whose index commit was cut short on a disk that can now only be read (run as root in
// a mount namespace of its own: unshare -m --propagation private).

#include "photo_archive/ui/large_run.h"
#include "photo_archive/ui/window_test_support.h"

#include "photo_archive/engine/checkpoint.h"
#include "photo_archive/engine_stops.h"
#include "shell/ui/app_style.h"
#include "photo_archive/ui/files_table_widget.h"
#include "shell/ui/progress_widgets.h"
#include "support/child_case.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>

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

// The real dialogs, with every confirmation accepted.
class ConfirmingDialogs : public PhotoArchiveDialogs {
public:
    bool confirm(QWidget*, const shell::ConfirmationDialogOptions&) override { return true; }
};

// A second window with the real dialogs, as at the next opening.
void open_again(const PhotoArchiveWorkerEnvironment& environment) {
    PhotoArchiveWindowOptions options{.environment = environment};
    auto* again = new PhotoArchiveWindow({.on_return_home = [] {}}, std::move(options));
    again->show();
}

// The states that show what the window says after something stopped.
int stopped_state(QApplication& app, const QString& state, photo_archive::testing::WindowRig& rig) {
    namespace t = quillmere::testing;
    photo_archive::testing::fill_library(rig.library, 10, 256 * 1024);
    if (state == QLatin1String("preview-failed")) rig.env.unset("QUILLMERE_PHOTOS_STANDIN_LIBRARY");
    if (state == QLatin1String("unfinished-preview")) {
        rig.environment.checkpoint = [](const QString& point, const ShouldCancel&) {
            if (point == QLatin1String("preview_progress")) throw std::runtime_error("stopped for the screenshot");
        };
    }
    if (state == QLatin1String("read-only")) t::bind_mount(rig.dest.path(), rig.dest.path());
    PhotoArchiveWindow* window = nullptr;
    if (state == QLatin1String("destination-gone")) {
        auto* shown = new PhotoArchiveWindow({.on_return_home = [] {}},
                                             {.dialogs = std::make_shared<ConfirmingDialogs>(), .environment = rig.environment});
        shown->show();
        window = shown;
    } else {
        window = rig.open();
    }
    when([window] { return window->centralWidget()->isEnabled(); }, [&, window] {
        window->setup_form()->cutoff()->setDate(QDate(2024, 1, 1));
        auto* mode = window->setup_form()->archive_mode();
        if (state == QLatin1String("destination-gone")) mode->setCurrentIndex(mode->findData(text(ArchiveMode::archive_and_reclaim)));
        window->setup_form()->destination()->setText(QString::fromStdString(rig.dest.path().string()));
        window->preview_button()->click();
        when([window] { return !window->worker_running(); }, [&, window] {
            if (state == QLatin1String("preview-failed")) {
                // Shown again and again, as while the pointer rests on the button.
                auto* hover = new QTimer(window);
                QObject::connect(hover, &QTimer::timeout, window, [window] {
                    auto* start = window->start_button();
                    QToolTip::showText(start->mapToGlobal(start->rect().center()), start->toolTip(), start);
                });
                hover->start(500);
                return;
            }
            if (state == QLatin1String("unfinished-preview")) {
                rig.environment.checkpoint = {};
                window->close();
                when([&] { return rig.window.isNull(); }, [&] { open_again(rig.environment); });
                return;
            }
            if (state == QLatin1String("destination-gone")) {
                set_engine_checkpoint_hook([&](std::string_view point) {
                    if (point == "archive_batch_indexed") std::filesystem::rename(rig.dest.path(), rig.home.data_dir() / "away");
                });
                window->start_button()->click();
                return;
            }
            // read-only: the index commit fails as on a disk that stopped taking writes, which then can only
            // be read.
            photo_archive::testing::commit_trap::install();
            photo_archive::testing::commit_trap::fail_instead_of_kill = true;
            set_engine_checkpoint_hook([](std::string_view point) {
                if (point == "archive_batch_published") photo_archive::testing::commit_trap::armed = true;
            });
            rig.dialogs->confirm_answers = {true};
            window->start_button()->click();
            when([window] { return !window->worker_running(); }, [&, window] {
                photo_archive::testing::commit_trap::armed = false;
                set_engine_checkpoint_hook({});
                window->close();
                when([&] { return rig.window.isNull(); }, [&] {
                    t::make_read_only(rig.dest.path());
                    open_again(rig.environment);
                });
            });
        });
    });
    return app.exec();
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
        if (state == QLatin1String("preview-failed") || state == QLatin1String("unfinished-preview") ||
            state == QLatin1String("destination-gone") || state == QLatin1String("read-only")) {
            return stopped_state(app, state, rig);
        }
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

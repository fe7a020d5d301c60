// Times the live preview of a sync of many small files: a preview of N new files is stored and shown on a
// real (offscreen) dashboard, then a producer thread sends one "Sync in progress" update per file, queued to
// the GUI thread as the sync worker's signals are, while a 10 ms timer on the GUI thread measures how long
// the event loop is kept from running.
//
//   live_progress_bench [FILES] [SECONDS]   FILES updates spread over SECONDS (0: as fast as possible)
//
// Prints one redraw's cost, what drawing every update would cost, and the coalesced run's figures.

#include "folder_sync/ui/live_progress_projection.h"
#include "folder_sync/ui/results_view.h"

#include "base/paths.h"
#include "folder_sync/app/controllers.h"
#include "folder_sync/engine/output/sync_events.h"
#include "folder_sync/engine/run/run_store.h"
#include "shell/ui/preview_dashboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::folder_sync;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::int64_t files = argc > 1 ? std::atoll(argv[1]) : 200000;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;

    QTemporaryDir dir;
    const fs::path root = base::to_path(dir.path());
    fs::create_directories(root / "source");
    fs::create_directories(root / "target");
    const fs::path db = root / "state.sqlite";
    const SyncConfig config = SyncFormController::build_preview_request(
                                  {.source = base::to_qstring(root / "source"),
                                   .target = base::to_qstring(root / "target"),
                                   .output_dir = base::to_qstring(root / "out")})
                                  .config;
    const FolderSyncRunStore store(db);
    const std::int64_t run = store.start_preview_run(config);
    PreviewResult result{.total_source_files = files};
    char name[64];
    for (std::int64_t i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "d%04lld/f%06lld.txt", static_cast<long long>(i / 1000), static_cast<long long>(i));
        result.source_only.push_back(name);
    }
    store.complete_preview_run(run, result);

    shell::PreviewDashboard dashboard;
    dashboard.resize(900, 600);
    dashboard.show();
    FolderSyncResults results(&dashboard, RowActionHost{.set_status = [](const QString&, bool) {},
                                                        .log_activity = [](const QString&) {},
                                                        .show_message = [](const shell::MessageDialogOptions&) {}});
    QElapsedTimer clock;
    clock.start();
    // The preview worker reads the rows back on its thread; here the reading is timed apart.
    const auto stored = std::make_shared<const FolderSyncStoredPreview>(FolderSyncRepository(db, run).load_preview());
    std::printf("read_back files=%lld ms=%lld\n", static_cast<long long>(files), static_cast<long long>(clock.elapsed()));
    clock.restart();
    results.show_preview({.session = {.database_path = db, .run_id = run}, .counts = stored->counts, .stored = stored},
                         config);
    std::printf("show_preview files=%lld ms=%lld\n", static_cast<long long>(files), static_cast<long long>(clock.elapsed()));

    // The projection alone, without the dashboard.
    {
        const LivePreviewState state = build_live_preview_state(false, *stored);
        clock.restart();
        for (int i = 0; i < 20; ++i) {
            const auto projection =
                projection_for_progress(state, {.stage = LABEL_SYNC_IN_PROGRESS, .done = files / 2 + i, .total = files});
            if (!projection) return 1;
        }
        std::printf("projection ms=%.2f\n", static_cast<double>(clock.elapsed()) / 20);
    }

    // One redraw: what every update would cost without coalescing.
    results.prepare_live_sync(false);
    const int samples = 20;
    clock.restart();
    for (int i = 0; i < samples; ++i) {
        results.apply_progress({.stage = LABEL_SYNC_IN_PROGRESS, .done = files / 2 + i, .total = files});
        results.coalescer()->flush();
        QCoreApplication::processEvents();
    }
    const double redraw_ms = static_cast<double>(clock.elapsed()) / samples;
    std::printf("redraw ms=%.2f every_update_drawn_s=%.0f\n", redraw_ms, redraw_ms * static_cast<double>(files) / 1000.0);
    results.stop_live_updates();

    // The coalesced run.
    results.prepare_live_sync(false);
    std::atomic<std::int64_t> handled{0};
    qint64 longest_gap_ms = 0;
    QElapsedTimer since_tick;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_gap_ms = std::max(longest_gap_ms, since_tick.restart());
    });
    since_tick.start();
    ticker.start();
    clock.restart();
    std::thread producer([&] {
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 1; i <= files; ++i) {
            if (seconds > 0) {
                std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds * static_cast<double>(i) /
                                                                                     static_cast<double>(files)));
            }
            const base::Progress update{.stage = LABEL_SYNC_IN_PROGRESS, .done = i, .total = files};
            const double emitted = monotonic_seconds();
            QMetaObject::invokeMethod(&results, [&results, &handled, update, emitted] {
                results.apply_progress(update, emitted);
                ++handled;
            }, Qt::QueuedConnection);
        }
    });
    while (handled.load() < files) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    producer.join();
    results.coalescer()->flush();
    const qint64 total_ms = clock.elapsed();
    const LivePreviewUpdateMetrics metrics = *results.stop_live_updates();
    std::printf("coalesced received=%lld rendered=%lld coalesced=%lld max_lag_ms=%lld max_wait_ms=%lld "
                "total_ms=%lld longest_event_loop_gap_ms=%lld\n",
                static_cast<long long>(metrics.received_progress_updates),
                static_cast<long long>(metrics.rendered_preview_updates),
                static_cast<long long>(metrics.coalesced_preview_updates),
                static_cast<long long>(metrics.max_progress_dispatch_lag_ms),
                static_cast<long long>(metrics.max_preview_update_wait_ms), static_cast<long long>(total_ms),
                static_cast<long long>(longest_gap_ms));
    return 0;
}

// The Photos Archive window's longest GUI stall on a large stand-in run, flow by flow:
//   QT_QPA_PLATFORM=offscreen photo_archive_window_stall_bench [files] [archive_gb]
// (defaults 50000 files and 10 GB). The runs are written straight into the run store and the destination
// index, as a finished preview or a paused archive leaves them (tests/photo_archive/ui/large_run.h); the
// window then works on them for real, in a window already on screen:
//   review_load      a saved preview of `files` files restored by Try again (Overview and Files)
//   report_download  Download archive report of that run
//   open_in_photos   a Files row opened in Photos through the real helper on a stand-in library
//   preview_discard  Cancel preview of that run with 2,000 staged copies in its destination
//   start_over       Start over of a paused archive whose `archive_gb` GB of archived files are sparse files:
//                    every byte is read and hashed as usual, the disk only stores none of it.
// Each flow prints "longest_gui_stall_ms=<n> flow=<name>"; the exit status is non-zero when a flow did not
// end as it should.

#include "support/gui_stall_probe.h"

#include "base/paths.h"
#include "photo_archive/ui/files_table_widget.h"
#include "photo_archive/ui/large_run.h"
#include "photo_archive/ui/window_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::photo_archive;
namespace rigs = quillmere::photo_archive::testing;

namespace {

bool failed = false;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "flow did not end as expected: %s\n", what);
    failed = true;
}

void close_window(rigs::WindowRig& rig) {
    bench::run_until([&] { return !rig.window->worker_running(); });
    rig.window->close();
    bench::run_until([&] { return rig.window.isNull(); }, std::chrono::seconds(5));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    check(rig.window.isNull(), "the window closed");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
    const double archive_gb = argc > 2 ? std::atof(argv[2]) : 10.0;

    rigs::WindowRig rig;
    const fs::path database = *rig.environment.places.database_path;
    fs::create_directories(database.parent_path());
    namespace h = photos_helper::testing;
    const QString opened = rigs::large_run_file(0).asset_id;
    rig.library.manifest["assets"] = {h::asset(opened.toStdString(), 1, 1686830400.0, {h::resource(1, "IMG_000000.HEIC")})};
    rig.library.save();
    bench::GuiStallProbe probe;

    // The window opens while the destination drive is away, so that Try again, once the drive is back, reads
    // the review in a window already on screen.
    const fs::path destination = rig.dest.path();
    const fs::path unplugged = destination.string() + "-away";
    rigs::store_large_preview(database, destination, files, 2000);
    // As a preview leaves it: a write-ahead log still holding the run would be read whole by the window's first
    // open of the store on the GUI thread, and measured instead of the window.
    std::error_code no_log;
    check(fs::file_size(database.string() + "-wal", no_log) <= 8u << 20 || no_log, "the store's log copied back");
    fs::rename(destination, unplugged);
    PhotoArchiveWindow* window = rig.open(false);
    window->resize(1280, 900);
    window->show();
    check(bench::run_until([&] { return window->centralWidget()->isEnabled() && window->waiting_on_destination(); }),
          "window waiting on its destination");
    fs::rename(unplugged, destination);
    rig.dialogs->action_answers = {QStringLiteral("retry")};
    bench::measure_flow(probe, "review_load", [&] {
        window->start_button()->click();
        check(bench::run_until([&] { return !window->worker_running() && window->preview_items()->isEnabled(); }),
              "review_load");
    });
    check(window->preview_items()->shown_rows().size() == static_cast<std::size_t>(files), "every row in the review");

    const quillmere::testing::TempDir out;
    rig.save_answer = base::to_qstring(out.path() / "report.txt");
    bench::measure_flow(probe, "report_download", [&] {
        window->download_archive_report();
        check(bench::run_until([&] {
                  return !window->worker_running() &&
                         window->status_label()->text().startsWith(QStringLiteral("Archive report downloaded"));
              }),
              "report_download");
    });

    const std::size_t messages = rig.dialogs->messages.size();
    bench::measure_flow(probe, "open_in_photos", [&] {
        Q_EMIT window->preview_items()->open_requested(opened);
        check(bench::run_until([&] { return !window->worker_running(); }), "open_in_photos");
    });
    check(rig.dialogs->messages.size() == messages, "open_in_photos without an error");

    rig.dialogs->confirm_answers = {true};
    bench::measure_flow(probe, "preview_discard", [&] {
        window->cancel_button()->click();
        check(bench::run_until([&] {
                  return !window->worker_running() &&
                         window->status_label()->text().startsWith(QStringLiteral("Preview canceled."));
              }),
              "preview_discard");
    });
    close_window(rig);

    // The unfinished-archive question at opening is closed; Start archive asks it again, and Start over it is.
    const int archived_files = 100;
    const quillmere::testing::TempDir archive;
    rigs::store_sparse_archive(database, archive.path(), archived_files,
                                  static_cast<std::int64_t>(archive_gb * 1e9 / archived_files));
    window = rig.open(false);
    window->resize(1280, 900);
    window->show();
    check(bench::run_until([&] { return window->centralWidget()->isEnabled() && !window->worker_running(); }),
          "window with the paused archive");
    rig.dialogs->action_answers = {QStringLiteral("cancel"), QStringLiteral("cancel")};
    bench::measure_flow(probe, "start_over", [&] {
        window->start_button()->click();
        check(bench::run_until([&] {
                  return !window->worker_running() &&
                         window->status_label()->text().startsWith(QStringLiteral("Unfinished archive discarded"));
              }),
              "start_over");
    });
    check(!fs::exists(archive.path() / "2023"), "start over removed the archived files");
    close_window(rig);
    return failed ? 1 : 0;
}

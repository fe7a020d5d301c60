// The GUI thread while an issue bundle of a long launch is exported: the export (redaction of a 200,000-line
// app.log, the bundle's synced files) runs behind the busy dialog, so the event loop keeps answering.
// Also measures the same export called on the GUI thread, the cost the busy dialog keeps off it.
//   issue_bundle_export_stall_bench [lines]
// Prints "longest_gui_stall_ms=<n> flow=<name>" per flow.

#include "base/paths.h"
#include "bench/support/gui_stall_probe.h"
#include "shell/observability/observability_session.h"
#include "shell/ui/busy_task_dialog.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace quillmere;

observability::IssueBundleContext context() {
    return {.workflow = QStringLiteral("folder_sync"),
            .sync_mode = QStringLiteral("mirror"),
            .backend = QStringLiteral("builtin"),
            .failure = {.error_code = QStringLiteral("sync_copy_failed")},
            .failure_id = QStringLiteral("a1b2c3d4e5f6")};
}

void write_long_log(const std::filesystem::path& file, int lines) {
    std::ofstream out(file, std::ios::app);
    for (int i = 0; i < lines; ++i) {
        switch (i % 3) {
        case 0: out << "[2024-05-01T12:34:56Z] [folder_sync.worker] Syncing [" << i << "/200000]: Clients/ACME/draft " << i << ".pdf\n"; break;
        case 1: out << "[2024-05-01T12:34:56Z] [folder_sync.worker] Builtin sync failed for /home/ann/Backup/Taxes/" << i << " return.pdf: Permission denied\n"; break;
        default: out << "[2024-05-01T12:34:56Z] [event] preview_completed workflow=folder_sync sync_mode=mirror backend=builtin\n"; break;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
    QTemporaryDir dir;
    observability::ObservabilitySession session(base::to_path(dir.path()) / "observability");
    write_long_log(session.app_log_file(), lines);

    QWidget owner;
    owner.resize(800, 600);
    owner.show();
    QCoreApplication::processEvents();
    bench::GuiStallProbe probe;

    bench::measure_flow(probe, "issue_bundle_export", [&] {
        const shell::TaskOutcome outcome = shell::run_busy_task(
            &owner, {.window_title = QStringLiteral("Report Issue"), .title = QStringLiteral("Exporting the issue bundle")},
            [&](const ShouldCancel& should_cancel) { session.export_issue_bundle(context(), should_cancel); });
        if (outcome.end != shell::TaskEnd::succeeded) std::fprintf(stderr, "the export did not succeed\n");
    });
    bench::measure_flow(probe, "issue_bundle_export_on_gui_thread", [&] {
        session.export_issue_bundle(context());
        QCoreApplication::processEvents();
    });
    return 0;
}

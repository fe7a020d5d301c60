// How long the Folder Sync window keeps its event loop from answering on a large preview, and how much
// memory the window holds per preview row. The real window runs offscreen on two real trees of empty files:
// the source holds ROWS files, of which TO_SYNC are new; the target holds the others, unchanged. The flows
// are the person's: Preview changes until the preview is shown, then Run sync (confirmed) until the sync has
// ended and its outcome is shown.
//
//   folder_sync_window_stall_bench [ROWS [TO_SYNC]]   default 1,000,000 rows, 200,000 to sync
//
// Prints the window's heap per preview row (glibc's bytes in use after the preview is shown, less those
// before it started, over the rows), then one line per flow: longest_gui_stall_ms=<n> flow=<name>. The last
// flow is the idle window for 5 s: the stalls that the machine's load alone makes.

#include "folder_sync/ui/folder_sync_window.h"

#include "base/paths.h"
#include "shell/ui/path_picker.h"
#include "support/gui_stall_probe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::ui;

namespace {

constexpr int FILES_PER_FOLDER = 1000;

// Accepts the confirmation and every question; shows nothing.
class BenchDialogs : public SyncDialogs {
public:
    bool confirm_sync(QWidget*, const ConfirmSyncContent&) override { return true; }
    bool confirm(QWidget*, const shell::ConfirmationDialogOptions&) override { return true; }
    void message(QWidget*, const shell::MessageDialogOptions& options) override {
        std::fprintf(stderr, "message: %s\n", options.title.toUtf8().constData());
    }
    QString support_prompt(QWidget*, const std::function<void()>&) override { return QStringLiteral("dismiss"); }
    bool prompt_issue_report(QWidget*, const observability::ObservedFailure&, const QString&) override { return false; }
};

void touch(int folder_fd, const char* name) {
    const int fd = ::openat(folder_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(name);
        std::exit(2);
    }
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ::futimens(fd, times);
    ::close(fd);
}

// Every fifth file (while any are left to make) is new; the others are in both trees.
void make_trees(const fs::path& source, const fs::path& target, std::int64_t rows, std::int64_t to_sync) {
    const std::int64_t stride = to_sync > 0 ? std::max<std::int64_t>(1, rows / to_sync) : rows + 1;
    std::int64_t made_new = 0;
    char name[32];
    for (std::int64_t first = 0; first < rows; first += FILES_PER_FOLDER) {
        std::snprintf(name, sizeof name, "d%04lld", static_cast<long long>(first / FILES_PER_FOLDER));
        fs::create_directories(source / name);
        fs::create_directories(target / name);
        const int source_fd = ::open((source / name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int target_fd = ::open((target / name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::int64_t i = first; i < std::min(rows, first + FILES_PER_FOLDER); ++i) {
            std::snprintf(name, sizeof name, "f%07lld.txt", static_cast<long long>(i));
            touch(source_fd, name);
            const bool is_new = made_new < to_sync && i % stride == 0;
            if (is_new) ++made_new;
            else touch(target_fd, name);
        }
        ::close(source_fd);
        ::close(target_fd);
    }
}

std::int64_t heap_in_use() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/folder_sync_window_stall_bench-XXXXXX"));
    const fs::path base = base::to_path(scratch.path());
    qputenv("HOME", (base / "home").string().c_str());
    qputenv("XDG_DATA_HOME", (base / "data").string().c_str());
    QApplication app(argc, argv);
    const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
    const std::int64_t to_sync = argc > 2 ? std::atoll(argv[2]) : 200'000;

    const fs::path source = base / "source";
    const fs::path target = base / "target";
    QElapsedTimer clock;
    clock.start();
    make_trees(source, target, rows, to_sync);
    std::fprintf(stderr, "trees of %lld rows made in %.1f s\n", static_cast<long long>(rows), clock.elapsed() / 1000.0);

    FolderSyncWindowOptions options;
    options.dialogs = std::make_shared<BenchDialogs>();
    options.frame.support_prompt_db = base / "state" / "app_state.sqlite";
    options.worker_environment = {.places = {.database_path = base / "state" / "app_state.sqlite", .observability_root = base / "logs"}};
    FolderSyncWindow window({}, std::move(options));
    window.resize(1280, 900);
    window.show();
    window.form()->source_picker->set_text(base::to_qstring(source));
    window.form()->target_picker->set_text(base::to_qstring(target));
    QApplication::processEvents();

    bench::GuiStallProbe probe;
    const std::int64_t heap_before = heap_in_use();
    bool ok = true;
    // Each flow is timed from the click to the window showing its outcome.
    auto measure = [&](const char* button_name, QPushButton* button, const std::function<bool()>& done) {
        clock.restart();
        probe.start();
        button->click();
        ok = bench::run_until([&] { return !window.worker_running(); }) && done();
        probe.stop();
        std::fprintf(stderr, "%s took %.1f s, status: %s\n", button_name, clock.elapsed() / 1000.0,
                     window.statusBar()->currentMessage().toUtf8().constData());
        return probe.longest_stall_ms();
    };
    const double preview_ms =
        measure("preview", window.form()->preview_button, [&] { return window.has_active_preview(); });
    if (!ok) {
        std::fprintf(stderr, "the preview did not complete\n");
        return 1;
    }
    const std::int64_t heap_preview = heap_in_use();
    std::printf("window_heap_bytes_per_preview_row=%lld rows=%lld\n",
                static_cast<long long>((heap_preview - heap_before) / std::max<std::int64_t>(1, rows)),
                static_cast<long long>(rows));

    const double sync_ms = measure("sync", window.form()->sync_button, [&] {
        return window.statusBar()->currentMessage() == QLatin1StringView("Sync complete");
    });
    if (!ok) {
        std::fprintf(stderr, "the sync did not complete\n");
        return 1;
    }
    const std::int64_t heap_done = heap_in_use();
    std::printf("window_heap_bytes_per_preview_row_after_sync=%lld\n",
                static_cast<long long>((heap_done - heap_before) / std::max<std::int64_t>(1, rows)));
    std::fflush(stdout);

    // The same probe on the idle window: what the machine itself (other processes, the scheduler) adds.
    probe.start();
    bool idle_done = false;
    QTimer::singleShot(std::chrono::seconds(5), [&] { idle_done = true; });
    bench::run_until([&] { return idle_done; });
    probe.stop();
    const double idle_ms = probe.longest_stall_ms();

    // The summary lines come last, one per flow.
    bench::print_stall_line("folder_sync_preview_shown", preview_ms);
    bench::print_stall_line("folder_sync_sync_to_completion", sync_ms);
    bench::print_stall_line("folder_sync_idle_reference", idle_ms);
    return 0;
}

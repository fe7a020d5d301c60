// The Photos Archive window's longest GUI stall on a large stand-in run, flow by flow:
//   QT_QPA_PLATFORM=offscreen photo_archive_window_stall_bench [files] [archive_gb]
// (defaults 50000 files and 10 GB). The runs are written straight into the run store and the destination
// index, as a finished preview or a paused archive leaves them; the windows then work on them for real:
//   review_load      a saved preview of `files` files restored by Try again (Overview and Files)
//   report_download  Download archive report of that run
//   open_in_photos   a Files row opened in Photos through the real helper on a stand-in library
//   preview_discard  Cancel preview of that run with 2,000 staged copies in its destination
//   start_over       Start over of a paused archive whose `archive_gb` GB of archived files are sparse files:
//                    every byte is read and hashed as usual, the disk only stores none of it.
// Each flow prints "longest_gui_stall_ms=<n> flow=<name>"; the exit status is non-zero when a flow did not
// end as it should.

#include "support/gui_stall_probe.h"

#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/run_store.h"
#include "photo_archive/ui/files_table_widget.h"
#include "photo_archive/ui/photo_archive_window.h"

#include "base/time_format.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::photo_archive;

namespace {

constexpr double kJune2023 = 1686830400.0;
const QString kOpenedAsset = QStringLiteral("BENCH0/L0/001");

// Answers from a script; anything unscripted is declined.
class ScriptedDialogs : public PhotoArchiveDialogs {
public:
    std::deque<bool> confirms;
    std::deque<QString> actions;
    std::vector<QString> messages;

    bool confirm(QWidget*, const shell::ConfirmationDialogOptions&) override {
        if (confirms.empty()) return false;
        const bool answer = confirms.front();
        confirms.pop_front();
        return answer;
    }
    void message(QWidget*, const shell::MessageDialogOptions& options) override {
        messages.push_back(options.title + QStringLiteral(": ") + options.summary);
    }
    std::optional<QString> action(QWidget*, const shell::ActionDialogOptions&) override {
        if (actions.empty()) return std::nullopt;
        const QString answer = actions.front();
        actions.pop_front();
        return answer;
    }
};

// Runs the event loop until the condition holds, checking it every 2 ms; false after the time limit.
bool run_until(const std::function<bool()>& condition, int limit_ms = 600000) {
    if (condition()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QElapsedTimer clock;
    clock.start();
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            met = true;
            loop.quit();
        } else if (clock.elapsed() > limit_ms) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    return met;
}

PhotoResource photo(int i, const std::string& folder = "2023/06 June") {
    PhotoResource r;
    r.asset_id = i == 0 ? kOpenedAsset : QStringLiteral("BENCH%1/L0/001").arg(i);
    r.photo_kit_resource_type = i % 17 == 0 ? 2 : 1;
    r.media_type = i % 17 == 0 ? MediaType::video : MediaType::photo;
    r.resource_id = r.asset_id + QStringLiteral(":1");
    r.filename = QStringLiteral("IMG_%1.%2").arg(i, 6, 10, QLatin1Char('0')).arg(i % 17 == 0 ? "MOV" : "HEIC");
    r.relative_path = fs::path(folder) / r.filename.toStdString();
    r.expected_bytes = 2'000'000 + (i % 1000) * 1000;
    r.source_sha256 = QString(64, QLatin1Char('a'));
    r.created_at = base::from_epoch_seconds(kJune2023 - 3600.0 * i);
    return r;
}

struct Bench {
    fs::path base;
    fs::path database;
    PhotoArchiveWorkerEnvironment environment;
    std::shared_ptr<ScriptedDialogs> dialogs;
    QString save_answer;
    bool failed = false;

    PhotoArchiveWindow* open_window() {
        dialogs = std::make_shared<ScriptedDialogs>();
        PhotoArchiveWindowOptions options{.dialogs = dialogs, .environment = environment};
        options.frame.save_dialog = [this](QWidget*, const QString&, const QString&, const QString&) { return save_answer; };
        auto* window = new PhotoArchiveWindow({.on_return_home = [] {}}, std::move(options));
        window->resize(1280, 900);
        return window;
    }

    void close(PhotoArchiveWindow* window) {
        QPointer<PhotoArchiveWindow> alive(window);
        run_until([&] { return !window->worker_running(); });
        window->close();
        run_until([&] { return alive.isNull(); }, 2000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (alive) std::fprintf(stderr, "the window did not close\n");
    }

    void check(bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "flow did not end as expected: %s\n", what);
        failed = true;
    }
};

void make_sparse_file(const fs::path& path, std::int64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, bytes) != 0) std::abort();
    ::close(fd);
}

// A run of these candidates saved with `status`, and its destination index made.
ArchiveRun store_run(const Bench& bench, const fs::path& destination, const std::vector<PhotoResource>& resources,
                     ArchiveRunState status) {
    fs::create_directories(destination);
    PhotoArchiveRunStore store(bench.database);
    const std::int64_t run_id = store.start_run(QDate(2024, 1, 1), destination, RawPolicy::raw_and_jpeg);
    {
        auto hold = store.held();
        for (const auto& r : resources) store.record_candidate(run_id, r);
    }
    store.mark_run(run_id, status);
    const ArchiveRun run = *store.current_run();
    DestinationWorkspace(destination, identity_for_run(run)).initialize_new();
    return run;
}

// A finished preview of `files` files, measured in its destination index, with `staged` staged copies.
void store_preview(const Bench& bench, const fs::path& destination, int files, int staged) {
    std::vector<PhotoResource> resources;
    for (int i = 0; i < files; ++i) resources.push_back(photo(i));
    const ArchiveRun run = store_run(bench, destination, resources, ArchiveRunState::preview_completed);
    DestinationWorkspace workspace(destination, identity_for_run(run));
    {
        auto lock = workspace.locked();
        auto batch = workspace.batched(kIndexBatchRows);
        for (const auto& r : resources) workspace.record_planned(r);
    }
    const fs::path staging = workspace.staging_root() / run.run_token.toStdString();
    fs::create_directories(staging);
    for (int i = 0; i < staged; ++i) std::ofstream(staging / ("staged-" + std::to_string(i))) << "staged bytes " << i;
}

// A paused archive whose `count` archived files of `bytes` each are sparse files, all verified in the index.
void store_paused_archive(const Bench& bench, const fs::path& destination, int count, std::int64_t bytes) {
    const fs::path probe = bench.base / "sparse-probe";
    make_sparse_file(probe, bytes);
    const QString digest = verify_file(probe).sha256;
    fs::remove(probe);
    std::vector<PhotoResource> resources;
    for (int i = 0; i < count; ++i) {
        PhotoResource r = photo(i + 1, "2023/0" + std::to_string(1 + i % 9) + " Month");
        r.expected_bytes = bytes;
        r.source_sha256 = digest;
        resources.push_back(r);
    }
    const ArchiveRun run = store_run(bench, destination, resources, ArchiveRunState::archive_canceled);
    PhotoArchiveRunStore store(bench.database);
    DestinationWorkspace workspace(destination, identity_for_run(run));
    auto lock = workspace.locked();
    auto batch = workspace.batched(kIndexBatchRows);
    for (const auto& r : resources) {
        const fs::path path = destination / r.relative_path;
        fs::create_directories(path.parent_path());
        make_sparse_file(path, bytes);
        workspace.record_verified(r, bytes);
        store.set_resource_state(run.run_id, r, ResourceState::verified);
    }
}

void write_standin_library(const fs::path& folder) {
    fs::create_directories(folder);
    nlohmann::json manifest = {
        {"authorization", {{"status", 3}}},
        {"user_library_album", "C3D4/L0/040"},
        {"assets", {{{"id", kOpenedAsset.toStdString()}, {"media_type", 1}, {"created", kJune2023},
                     {"resources", {{{"type", 1}, {"filename", "IMG_000000.HEIC"}}}}}}}};
    std::ofstream(folder / "library.json") << manifest.dump();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    const fs::path base = scratch.path().toStdString();
    qputenv("HOME", (base / "home").string().c_str());
    qputenv("XDG_DATA_HOME", (base / "data").string().c_str());
    qputenv("QUILLMERE_PHOTOS_STANDIN_LIBRARY", (base / "library").string().c_str());
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
    const double archive_gb = argc > 2 ? std::atof(argv[2]) : 10.0;

    Bench bench;
    bench.base = base;
    bench.database = base / "state" / "app_state.sqlite";
    fs::create_directories(bench.database.parent_path());
    bench.environment.database_path = bench.database;
    bench.environment.observability_root = base / "logs";
    bench.environment.helper_lookup.executable_folder = fs::path(QM_PHOTOS_HELPER_PATH).parent_path();
    write_standin_library(base / "library");
    bench::GuiStallProbe probe;

    // The window opens while the destination drive is away, so that the review is read in a window already on
    // screen once Try again finds the drive back.
    const fs::path preview_destination = base / "preview-destination";
    const fs::path unplugged = base / "preview-destination-away";
    store_preview(bench, preview_destination, files, 2000);
    fs::rename(preview_destination, unplugged);
    PhotoArchiveWindow* window = bench.open_window();
    window->show();
    bench.check(run_until([&] { return window->centralWidget()->isEnabled() && window->waiting_on_destination(); }),
                "window waiting on its destination");
    fs::rename(unplugged, preview_destination);
    bench.dialogs->actions = {QStringLiteral("retry")};
    bench::measure_flow(probe, "review_load", [&] {
        window->start_button()->click();
        bench.check(run_until([&] { return !window->worker_running() && window->preview_items()->isEnabled(); }),
                    "review_load");
    });
    bench.check(window->preview_items()->shown_rows().size() == static_cast<std::size_t>(files), "review rows");

    bench.save_answer = QString::fromStdString((base / "report.txt").string());
    bench::measure_flow(probe, "report_download", [&] {
        window->download_archive_report();
        bench.check(run_until([&] {
                        return !window->worker_running() &&
                               window->status_label()->text().startsWith(QStringLiteral("Archive report downloaded"));
                    }),
                    "report_download");
    });

    bench::measure_flow(probe, "open_in_photos", [&] {
        Q_EMIT window->preview_items()->open_requested(kOpenedAsset);
        bench.check(run_until([&] { return !window->worker_running(); }), "open_in_photos");
    });
    bench.check(bench.dialogs->messages.size() == 1, "open_in_photos without an error");  // "Previous preview restored"

    bench.dialogs->confirms = {true};
    bench::measure_flow(probe, "preview_discard", [&] {
        window->cancel_button()->click();
        bench.check(run_until([&] {
                        return !window->worker_running() &&
                               window->status_label()->text().startsWith(QStringLiteral("Preview canceled."));
                    }),
                    "preview_discard");
    });
    bench.close(window);

    const int archived_files = 100;
    store_paused_archive(bench, base / "archive-destination", archived_files,
                         static_cast<std::int64_t>(archive_gb * 1e9 / archived_files));
    // The unfinished-archive question at opening is closed; Start archive asks it again, and Start over it is.
    window = bench.open_window();
    window->show();
    bench.check(run_until([&] { return window->centralWidget()->isEnabled() && !window->worker_running(); }),
                "window with the paused archive");
    bench.dialogs->actions = {QStringLiteral("cancel"), QStringLiteral("cancel")};
    bench::measure_flow(probe, "start_over", [&] {
        window->start_button()->click();
        bench.check(run_until([&] {
                        return !window->worker_running() &&
                               window->status_label()->text().startsWith(QStringLiteral("Unfinished archive discarded"));
                    }),
                    "start_over");
    });
    bench.check(!fs::exists(base / "archive-destination" / "2023"), "start over removed the archived files");
    bench.close(window);
    for (const QString& message : bench.dialogs->messages) std::fprintf(stderr, "%s\n", qPrintable(message));
    return bench.failed ? 1 : 0;
}

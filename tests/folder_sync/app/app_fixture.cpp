/*
 * Runs folder sync workers on their real threads and collects their signals on the calling thread,
 * then lets tests read back what reached the database. Each run connects its recorders first,
 * starts the worker, spins a local event loop until the thread ends and drains the remaining
 * events before returning. Everything on disk lives below one temporary root, which the worker
 * environment, the forms and the database queries all share. The code needs a QCoreApplication,
 * since delivery depends on event processing.
 */
#include "app_fixture.h"

#include "base/paths.h"
#include "folder_sync/app/controllers.h"

#include "base/sqlite.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace quillmere::folder_sync::testing {
namespace {

// The quit connection is made before start(), so a worker that ends at once cannot be missed.
// Being queued, the quit is handled inside exec() and not before the loop runs.
template <class Worker>
void wait_for_end(Worker& worker) {
    QEventLoop loop;
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Ends the loop after 60 seconds if finished has not arrived by then.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    worker.start();
    loop.exec();
    // finished is emitted from the thread just before it ends, so the join is needed before the
    // caller may destroy the worker.
    worker.wait();
    // Signals sent just before the end are queued behind it.
    QCoreApplication::processEvents();
}

// The context object lives on the calling thread, so signals emitted from the worker's thread are
// queued to it and the vectors are filled without a lock. The lambdas hold out by reference, so it
// must outlive the connections.
template <class Worker>
void record_common(Worker& worker, QObject& context, Outcomes& out) {
    QObject::connect(&worker, &FolderSyncWorker::canceled, &context, [&out](const QString& m) { out.canceled.push_back(m); });
    QObject::connect(&worker, &FolderSyncWorker::failed, &context,
                     [&out](const observability::ObservedFailure& f) { out.failed.push_back(f); });
    // Both vectors grow together: entry i of progress_emitted_at belongs to entry i of progress,
    // even when the time is absent.
    QObject::connect(&worker, &FolderSyncWorker::progress, &context,
                     [&out](const base::Progress& p, std::optional<double> emitted_at) {
                         out.progress.push_back(p);
                         out.progress_emitted_at.push_back(emitted_at);
                     });
}

} // namespace

// out is declared before context, so context is destroyed first and its connections are gone
// before the vectors they write to.
Outcomes run_to_end(PreviewWorker& worker) {
    Outcomes out;
    QObject context;
    record_common(worker, context, out);
    QObject::connect(&worker, &PreviewWorker::completed, &context,
                     [&out](const FolderSyncPreviewSession& s) { out.previews.push_back(s); });
    wait_for_end(worker);
    return out;
}

Outcomes run_to_end(SyncWorker& worker) {
    Outcomes out;
    QObject context;
    record_common(worker, context, out);
    QObject::connect(&worker, &SyncWorker::completed, &context, [&out](const SyncJobResult& r) { out.syncs.push_back(r); });
    QObject::connect(&worker, &SyncWorker::activity, &context,
                     [&out](const base::ActivityLine& line) { out.activity.push_back(line); });
    wait_for_end(worker);
    return out;
}

FolderSyncAppTest::FolderSyncAppTest() {
    fs::create_directories(source_dir());
    fs::create_directories(target_dir());
}

// Time stands still here: the clock reads 0.0, sleeps return at once and the list of reconnect
// delays is empty, so retry paths run without real waiting.
WorkerEnvironment FolderSyncAppTest::environment() const {
    return WorkerEnvironment{
        .places = {.database_path = db_path(), .observability_root = observability_root()},
        .scenario = [] { return QStringLiteral("none"); },
        .seams = {.reconnect_delays = std::vector<double>{},
                  .wait_timing = WaitTiming{.monotonic_now = [] { return 0.0; }, .sleep = [](double) {}},
                  .retry_pause = [](double) {}},
    };
}

// The temporary stream is closed at the end of its statement, before the times are set. Were it
// still open, the later flush would replace the chosen mtime with the current time.
void FolderSyncAppTest::write(const fs::path& path, const std::string& content, std::int64_t mtime) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    // A failed assertion leaves this helper alone, not the calling test. The zero nanoseconds give
    // a whole-second mtime.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

SyncFormState FolderSyncAppTest::local_form(bool mirror) const {
    return SyncFormState{.source = base::to_qstring(source_dir()),
                         .target = base::to_qstring(target_dir()),
                         .output_dir = base::to_qstring(root_.path() / "output"),
                         .delete_extra_target_files = mirror};
}

SyncRunRequest FolderSyncAppTest::request(const SyncFormState& form, bool dry_run) const {
    return SyncFormController::build_request(form, dry_run);
}

// Opens its own connection for each call and gives nullopt when no run has this id. The column
// indexes follow the order of the SELECT list, so the two must change together.
std::optional<StoredRun> FolderSyncAppTest::stored_run(std::int64_t run_id) const {
    auto db = base::Database::open(db_path());
    auto statement =
        db.prepare("SELECT run_kind, status, error_code, safe_message, failure_count FROM folder_sync_run WHERE id = ?");
    statement.bind_all(run_id);
    if (!statement.step()) return std::nullopt;
    return StoredRun{.run_kind = statement.column_qstring(0),
                     .status = statement.column_qstring(1),
                     .error_code = statement.column_qstring(2),
                     .safe_message = statement.column_qstring(3),
                     .failure_count = statement.column_int64(4)};
}

// Counts entries across all runs, not one. COUNT(*) yields one row even for an empty table, so the
// step needs no check.
std::int64_t FolderSyncAppTest::preview_entries() const {
    auto db = base::Database::open(db_path());
    auto statement = db.prepare("SELECT COUNT(*) FROM folder_sync_preview_entry");
    statement.step();
    return statement.column_int64(0);
}

} // namespace quillmere::folder_sync::testing

/*
 * Runs the scan and cleanup worker threads to their end against a temporary tree and database,
 * then checks the signals they sent, the rows they stored and the text they logged. A test builds
 * a worker from environment(), hands it to run_to_end and asserts on the Outcomes it returns.
 * Cancels and failures are brought about from hooks that fire while the worker runs
 * (scan_seams.hash_file, after_scan, trash.on_move) or by damaging the folder or database
 * beforehand. Hooks that cancel reach the worker through a pointer, which has to be set before
 * run_to_end starts the thread.
 */
#include "app_fixture.h"

#include "duplicate_finder/app/repository.h"
#include "duplicate_finder/app/workers.h"

#include "base/sqlite.h"
#include "support/no_room_for_databases.h"
#include "support/qt_printers.h"

#include <QEventLoop>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace quillmere::duplicate_finder;
using namespace quillmere::duplicate_finder::testing;
using quillmere::testing::read_file;

namespace {

// Every outcome signal a worker sent, in the order the GUI thread received them.
struct Outcomes {
    // A list and not a single value, so that comparing it with a one-element list also proves that
    // no second outcome followed the first.
    QStringList kinds;
    QString message;
    std::optional<DuplicateScanSession> session;
    std::optional<DuplicateCleanupSummary> summary;
    int progress_count = 0;
    int summaries_sent = 0;
    // Taken at the moment QThread::finished arrives: true if at least one outcome had been
    // delivered by then.
    bool finished_after_outcome = false;
};

// The loop is the context object of the connections, so signals emitted on the worker's thread are
// queued and their lambdas run on the calling thread. Outcomes therefore needs no lock.
template <class Worker>
Outcomes run_to_end(Worker& worker) {
    Outcomes out;
    QEventLoop loop;
    QObject::connect(&worker, &Worker::completed, &loop, [&](const auto& value) {
        out.kinds << QStringLiteral("completed");
        // The two workers complete with different types. The branch has to be chosen at compile
        // time, because the other assignment would not compile for the value at hand.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, DuplicateScanSession>) {
            out.session = value;
        } else {
            out.summary = value;
        }
    });
    QObject::connect(&worker, &Worker::canceled, &loop, [&](const QString& message) {
        out.kinds << QStringLiteral("canceled");
        out.message = message;
    });
    QObject::connect(&worker, &Worker::failed, &loop, [&](const QString& message) {
        out.kinds << QStringLiteral("failed");
        out.message = message;
    });
    QObject::connect(&worker, &Worker::run_summary_loaded, &loop, [&] { ++out.summaries_sent; });
    // Only the scan worker is connected to this signal; for a cleanup worker the branch is
    // discarded.
    if constexpr (std::is_same_v<Worker, DuplicateScanWorker>) {
        QObject::connect(&worker, &DuplicateScanWorker::progress, &loop, [&] { ++out.progress_count; });
    }
    // Events queued by one thread for one receiver are delivered in order, so outcomes emitted
    // before the thread finished have already been recorded when this lambda quits the loop.
    QObject::connect(&worker, &QThread::finished, &loop, [&] {
        out.finished_after_outcome = !out.kinds.isEmpty();
        loop.quit();
    });
    // Started only after the connections are made, or early signals would be lost. A worker that
    // finishes before exec() is no problem: its queued events wait for the loop.
    worker.start();
    loop.exec();
    // The finished signal is sent shortly before the thread has really ended. Waiting here lets
    // the caller destroy the worker, since destroying a QThread that still runs aborts the
    // program.
    worker.wait();
    return out;
}

class WorkersTest : public ScannedTree {
protected:
    // Points the worker at the fixture's own database, log folder and store options. Tests that
    // need a hook or another path change the returned copy before they build the worker.
    DuplicateWorkerEnvironment environment() {
        return DuplicateWorkerEnvironment{.places = {.database_path = db_path, .observability_root = log_root},
                                          .store_options = store_options()};
    }
    // A run that is not stored makes at(0) throw, which fails the test rather than returning an
    // empty status.
    QString run_status(std::int64_t run_id) {
        return rows(db_path, "SELECT status FROM duplicate_finder_run WHERE id = " + std::to_string(run_id)).at(0).at(0);
    }
    // Has no WHERE clause and reads the first row, so it suits tests in which a single run is left
    // in the table.
    QString only_run_status() { return rows(db_path, "SELECT status FROM duplicate_finder_run").at(0).at(0); }
    // The argument is pasted after FROM, so a caller may add a condition to the table name, as the
    // replaced-run test does with its WHERE clause.
    std::size_t stored_rows(const char* table) {
        return static_cast<std::size_t>(rows(db_path, std::string("SELECT COUNT(*) FROM ") + table).at(0).at(0).toLongLong());
    }
    std::string app_log() { return read_file(log_root.parent_path() / "app.log"); }
    std::string error_log() { return read_file(log_root.parent_path() / "error.log"); }
};

TEST_F(WorkersTest, ScanStoresTheRunAndReportsItsSession) {
    DuplicateScanWorker worker(DuplicateScanRequest{DuplicateScanConfig(root)}, environment());
    const Outcomes out = run_to_end(worker);

    EXPECT_EQ(out.kinds, QStringList{"completed"});
    EXPECT_TRUE(out.finished_after_outcome);
    EXPECT_GT(out.progress_count, 0);
    ASSERT_TRUE(out.session);
    EXPECT_EQ(out.session->database_path, db_path);
    EXPECT_EQ(run_status(out.session->run_id), "completed");
    // Read back through a new repository object, so the counts come from what was stored and not
    // from the worker's memory.
    const auto summary = DuplicateFinderRepository(db_path, out.session->run_id).load_run_summary();
    EXPECT_EQ(summary.group_count, 2);
    EXPECT_EQ(summary.duplicate_file_count, 5);  // the same-size file that differs is in no group
    EXPECT_NE(app_log().find("[duplicate_finder.worker] Duplicate scan worker started"), std::string::npos);
    EXPECT_NE(app_log().find("[duplicate_finder.worker] Duplicate scan worker completed"), std::string::npos);
}

TEST_F(WorkersTest, CancelDuringHashingStoresNothing) {
    DuplicateWorkerEnvironment env = environment();
    // The hook has to exist before the worker that takes it, so it captures this pointer by
    // reference and finds the worker through it once the thread runs.
    DuplicateScanWorker* running = nullptr;
    env.scan_seams.hash_file = [&](const fs::path& path, const QString& algorithm, const quillmere::ShouldCancel& should_cancel) {
        // Cancels first and then does the real hashing with the worker's own should_cancel, so the
        // request is already pending during the very first file.
        running->cancel();
        return hash_file(path, algorithm, should_cancel);
    };
    DuplicateScanWorker worker(DuplicateScanRequest{DuplicateScanConfig(root, {.jobs = 1})}, env);
    running = &worker;
    const Outcomes out = run_to_end(worker);

    EXPECT_EQ(out.kinds, QStringList{"canceled"});
    EXPECT_EQ(out.message, "Duplicate scan canceled by user.");
    // The run's row stays and is marked canceled; only its results are absent.
    EXPECT_EQ(only_run_status(), "canceled");
    EXPECT_EQ(stored_rows("duplicate_finder_group"), 0u);
    EXPECT_NE(app_log().find("Duplicate scan worker canceled"), std::string::npos);
}

TEST_F(WorkersTest, CancelAfterTheEngineReturnedDropsTheResult) {
    DuplicateWorkerEnvironment env = environment();
    DuplicateScanWorker* running = nullptr;
    // The cancel comes when the scan has its result in hand. The empty file and group tables below
    // show that such a result is dropped, not stored under a canceled run.
    env.after_scan = [&] { running->cancel(); };
    DuplicateScanWorker worker(DuplicateScanRequest{DuplicateScanConfig(root)}, env);
    running = &worker;
    const Outcomes out = run_to_end(worker);

    EXPECT_EQ(out.kinds, QStringList{"canceled"});
    EXPECT_EQ(out.message, "Duplicate scan canceled by user.");
    EXPECT_EQ(only_run_status(), "canceled");
    EXPECT_EQ(stored_rows("duplicate_finder_file"), 0u);
    EXPECT_EQ(stored_rows("duplicate_finder_group"), 0u);
}

TEST_F(WorkersTest, FailedScanLeavesOnlyItsFailedRun) {
    struct Case {
        const char* name;
        // Gets the environment by reference, so a case can act at once, as the first one does, or
        // install a hook that acts later while the worker runs.
        std::function<void(DuplicateWorkerEnvironment&)> arrange;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"folder vanished before the scan", [&](DuplicateWorkerEnvironment&) { fs::remove_all(root); },
         "The scan folder is no longer available. Choose an existing folder and scan again."},
        {"folder vanished during the scan",
         [&](DuplicateWorkerEnvironment& env) { env.after_scan = [&] { fs::remove_all(root); }; },
         "The scan folder is no longer available. Choose an existing folder and scan again."},
        {"the database broke during the scan",
         [&](DuplicateWorkerEnvironment& env) {
             // Uses a second connection to drop a table between the scan and the storing of its
             // result, so the failure comes from the database and gets the general message instead
             // of the folder one.
             env.after_scan = [&] {
                 auto db = quillmere::base::Database::open(db_path);
                 db.exec("DROP TABLE duplicate_finder_group");
             };
         },
         "The duplicate scan could not finish. The details were written to error.log."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called again for each case because the folder cases delete root, which the next case
        // needs back.
        SetUp();
        scan_and_store();
        // Built before arrange, which in the first case deletes the very folder the config names.
        const DuplicateScanConfig config(root);
        DuplicateWorkerEnvironment env = environment();
        c.arrange(env);
        DuplicateScanWorker worker(DuplicateScanRequest{config}, env);
        const Outcomes out = run_to_end(worker);

        EXPECT_EQ(out.kinds, QStringList{"failed"});
        EXPECT_EQ(out.message, QString::fromLatin1(c.message));
        EXPECT_EQ(only_run_status(), "failed");
        EXPECT_EQ(stored_rows("duplicate_finder_file"), 0u);  // the earlier run went with start_run
        EXPECT_NE(error_log().find("Duplicate scan worker failed."), std::string::npos);
        EXPECT_NE(app_log().find("Duplicate scan worker failed"), std::string::npos);
    }
}

TEST_F(WorkersTest, AScanOnAFullDataFolderSaysTheStateDatabaseCouldNotBeWritten) {
    scan_and_store();  // the tables exist, as after any scan
    // Adds 300 files with the same eight bytes, so the scan has several hundred duplicate members
    // to store when no room is left.
    for (int i = 0; i < 300; ++i) dir.write("root/copies/" + std::to_string(i), "BIGBIGBI");
    // Created after the setup above, which still has to write its files and its database.
    const quillmere::testing::NoRoomForDatabases full;
    DuplicateScanWorker worker(DuplicateScanRequest{DuplicateScanConfig(root)}, environment());
    const Outcomes out = run_to_end(worker);

    EXPECT_EQ(out.kinds, QStringList{"failed"});
    EXPECT_EQ(out.message, "Quillmere could not write its state database: the disk that holds its data folder is "
                           "full. Free some space on that disk, then try again.");
}

TEST_F(WorkersTest, ScanWhoseRunCannotBeOpenedStillReportsAFailure) {
    // A regular file stands where the database's folder should be, so no database can be opened
    // and no run row exists to carry the failure. The signal and error.log are what remains to
    // check.
    const fs::path blocker = dir.write("not-a-folder", "x");
    DuplicateWorkerEnvironment env = environment();
    env.places.database_path = blocker / "app_state.sqlite";
    DuplicateScanWorker worker(DuplicateScanRequest{DuplicateScanConfig(root)}, env);
    const Outcomes out = run_to_end(worker);

    EXPECT_EQ(out.kinds, QStringList{"failed"});
    EXPECT_TRUE(out.finished_after_outcome);
    EXPECT_NE(error_log().find("Duplicate scan worker failed."), std::string::npos);
}

TEST_F(WorkersTest, ScanStillReportsWhenItsFailureCannotBeStored) {
    DuplicateWorkerEnvironment env = environment();
    env.after_scan = [&] {
        auto db = quillmere::base::Database::open(db_path);
        // Losing the group table makes storing the result fail, and losing the run table makes
        // storing that failure fail as well. Both errors must reach the log, and the failed signal
        // must still be sent.
        db.exec("DROP TABLE duplicate_finder_group; DROP TABLE duplicate_finder_run");
    };
    DuplicateScanWorker worker(DuplicateScanRequest{DuplicateScanConfig(root)}, env);
    const Outcomes out = run_to_end(worker);

    EXPECT_EQ(out.kinds, QStringList{"failed"});
    EXPECT_NE(error_log().find("Could not store the failed duplicate scan."), std::string::npos);
    EXPECT_NE(error_log().find("Duplicate scan worker failed."), std::string::npos);
}

TEST_F(WorkersTest, CleanupReportsItsSummary) {
    const std::int64_t run_id = scan_and_store();
    DuplicateCleanupWorker worker(db_path, {.id = run_id}, environment());
    const Outcomes out = run_to_end(worker);

    EXPECT_EQ(out.kinds, QStringList{"completed"});
    ASSERT_TRUE(out.summary);
    EXPECT_EQ(out.summary->group_count, 2);
    // The two groups hold five files and each retains one, so 5 - 2 = 3 are deleted.
    EXPECT_EQ(out.summary->deleted_file_count, 3);
    EXPECT_EQ(out.summary->log_file, log_root.parent_path() / "app.log");
    EXPECT_EQ(trash.taken.size(), 3u);
    EXPECT_TRUE(fs::exists(big_new));
    EXPECT_TRUE(fs::exists(small_a));
    // The cleanup's own report lands in the same log as the worker's lines.
    EXPECT_NE(app_log().find("Duplicate Finder cleanup started for run"), std::string::npos);
    EXPECT_NE(app_log().find("Duplicate cleanup worker completed"), std::string::npos);
    EXPECT_EQ(run_status(run_id), "completed");
}

TEST_F(WorkersTest, CleanupCanceledMidwayReportsTheStoresMessage) {
    const std::int64_t run_id = scan_and_store();
    DuplicateCleanupWorker* running = nullptr;
    // The cancel is requested from inside a move. How many files go before it is noticed is left
    // open; the test only demands fewer than the full three.
    trash.on_move = [&](const fs::path&) { running->cancel(); };
    DuplicateCleanupWorker worker(db_path, {.id = run_id}, environment());
    running = &worker;
    const Outcomes out = run_to_end(worker);

    EXPECT_EQ(out.kinds, QStringList{"canceled"});
    EXPECT_EQ(out.message, QString::fromLatin1(CLEANUP_CANCELED_MESSAGE));
    EXPECT_LT(trash.taken.size(), 3u);
    EXPECT_NE(app_log().find("Duplicate cleanup worker canceled: "), std::string::npos);
}

// A later scan stores its run under the same id: a cleanup started for the earlier one trashes nothing and sends
// no totals, which would be the other run's.
TEST_F(WorkersTest, CleanupOfARunAnotherScanReplacedTouchesNothing) {
    DuplicateScanWorker scan(DuplicateScanRequest{DuplicateScanConfig(root)}, environment());
    const Outcomes scanned = run_to_end(scan);
    ASSERT_TRUE(scanned.session);
    EXPECT_FALSE(scanned.session->run_token.isEmpty());
    // The test means something only if the second scan got the same id. The session's run() is
    // then passed to the worker, because a bare id could not tell the two runs apart.
    ASSERT_EQ(scan_and_store(), scanned.session->run_id);

    DuplicateCleanupWorker worker(db_path, scanned.session->run(), environment());
    const Outcomes out = run_to_end(worker);

    EXPECT_EQ(out.kinds, QStringList{"failed"});
    EXPECT_EQ(out.message, QString::fromUtf8(DuplicateRunReplaced().what()));
    EXPECT_EQ(out.summaries_sent, 0);
    EXPECT_TRUE(trash.taken.empty());
    EXPECT_EQ(stored_rows("duplicate_finder_group WHERE cleanup_state = 'not_started'"), 2u);
}

TEST_F(WorkersTest, CleanupOfAMissingRunFailsWithTheSafeMessage) {
    // The folder of this database does not exist. The user sees the general message, while the
    // details go to error.log.
    DuplicateCleanupWorker worker(dir.path() / "absent" / "app_state.sqlite", {.id = 3}, environment());
    const Outcomes out = run_to_end(worker);

    EXPECT_EQ(out.kinds, QStringList{"failed"});
    EXPECT_EQ(out.message, "The duplicate cleanup could not finish. The details were written to error.log.");
    EXPECT_NE(error_log().find("Duplicate cleanup worker failed."), std::string::npos);
}

} // namespace

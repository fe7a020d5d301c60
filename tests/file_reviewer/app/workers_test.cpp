/*
 * Runs scans and file actions on worker threads against temporary folders, a fake provider and a
 * fake trash, then checks the signals sent, the rows stored and the lines logged. A test builds a
 * worker from a request and the fixture's environment, and run_to_end starts it, keeps the event
 * loop turning and gathers its signals in an Outcomes. Action tests scan first, because a batch
 * names its run by id and token and takes its records from the stored rows. What the worker
 * reported is then compared with the state database, which the fixture reads over connections of
 * its own.
 */
#include "file_reviewer/app/repository.h"
#include "file_reviewer/app/workers.h"

#include "base/sqlite.h"
#include "shell/observability/app_log.h"

#include "support/fake_provider.h"
#include "support/fake_trash.h"
#include "support/no_room_for_databases.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace quillmere::file_reviewer;
using quillmere::testing::FakeProvider;
using quillmere::testing::FakeTrash;
using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;
namespace storage = quillmere::storage;
namespace base = quillmere::base;
namespace observability = quillmere::observability;

namespace {

// Every signal a worker sent, delivered queued on this thread as in the window.
struct Outcomes {
    std::vector<FileReviewerScanSession> sessions;
    std::vector<FileActionBatchResult> batches;
    std::vector<QString> canceled;
    std::vector<QString> failed;
    std::vector<FileActionBatchResult> partials;  // with canceled or failed
    // Left out of outcome_count: a worker may report progress many times, but it has to end with a
    // single outcome.
    std::vector<base::Progress> progress;

    // Sums the four kinds of ending, so a worker that sent both completed and failed gives 2 and
    // fails a test that expects 1. The partial results are not added, because each arrives
    // together with an entry in canceled or failed and would count that ending twice.
    std::size_t outcome_count() const { return sessions.size() + batches.size() + canceled.size() + failed.size(); }
};

// Starts the worker and keeps this thread's event loop running until the worker has ended. A bare
// wait() would not do: queued signals reach their receiver only while the receiving thread
// processes events.
void wait_for_end(QThread& worker) {
    QEventLoop loop;
    // Connected before start(), so that a worker that ends at once still has its finished signal
    // queued for the loop.
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Ends the loop after 60 seconds even if finished has not come. The wait() below still blocks
    // until the thread has really ended, so the results are not read while the worker is running.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    worker.start();
    loop.exec();
    worker.wait();
    // Signals sent just before the end are queued behind it.
    QCoreApplication::processEvents();
}

Outcomes run_to_end(FileReviewerScanWorker& worker) {
    Outcomes out;
    // The receiver lives in this thread, so a signal sent from the worker's thread is queued to
    // here and the vectors need no lock. It is declared after out and therefore destroyed first,
    // which cuts the connections before the object that the lambdas refer to goes away.
    QObject context;
    QObject::connect(&worker, &FileReviewerScanWorker::completed, &context,
                     [&out](const FileReviewerScanSession& s) { out.sessions.push_back(s); });
    QObject::connect(&worker, &FileReviewerScanWorker::canceled, &context, [&out](const QString& m) { out.canceled.push_back(m); });
    QObject::connect(&worker, &FileReviewerScanWorker::failed, &context, [&out](const QString& m) { out.failed.push_back(m); });
    QObject::connect(&worker, &FileReviewerScanWorker::progress, &context,
                     [&out](const base::Progress& p) { out.progress.push_back(p); });
    wait_for_end(worker);
    return out;
}

// Works like the scan version, but a canceled or failed batch also hands over what it had done.
// Message and partial result are stored in the same step, so with a single ending canceled[0] or
// failed[0] belongs to partials[0].
Outcomes run_to_end(FileReviewerActionWorker& worker) {
    Outcomes out;
    QObject context;
    QObject::connect(&worker, &FileReviewerActionWorker::completed, &context,
                     [&out](const FileActionBatchResult& r) { out.batches.push_back(r); });
    QObject::connect(&worker, &FileReviewerActionWorker::canceled, &context,
                     [&out](const QString& m, const FileActionBatchResult& p) {
                         out.canceled.push_back(m);
                         out.partials.push_back(p);
                     });
    QObject::connect(&worker, &FileReviewerActionWorker::failed, &context,
                     [&out](const QString& m, const FileActionBatchResult& p) {
                         out.failed.push_back(m);
                         out.partials.push_back(p);
                     });
    wait_for_end(worker);
    return out;
}

// Holds one temporary tree with the scanned root, the state database, the logs and the fake trash
// side by side. Members are built in the order they are declared, so dir has to stay above the
// paths and the trash made from it.
class WorkerTest : public ::testing::Test {
protected:
    TempDataHome home;
    TempDir dir;
    fs::path root = dir.path() / "root";
    fs::path dest = dir.path() / "dest";
    fs::path db_path = dir.path() / "state/app_state.sqlite";
    fs::path logs = dir.path() / "logs/observability";
    FakeTrash trash{dir.path() / "bin"};
    FakeProvider cloud;

    // The provider registry is set twice, for the worker and for its action services; a test that
    // uses another provider has to replace both. The environment keeps pointers to the fixture's
    // trash and registry, so these have to outlive the worker.
    FileReviewerWorkerEnvironment environment() {
        return {.places = {.database_path = db_path, .observability_root = logs},
                .registry = &cloud.registry(),
                .action_services = {.registry = &cloud.registry(), .trash = &trash}};
    }
    std::string app_log() const { return read_file(observability::app_log_file_path(logs)); }
    std::string error_log() const { return read_file(observability::error_log_file_path(logs)); }

    // The limit of 100 bytes lies between small.txt with 4 bytes and sub/c.bin with 150, so the
    // four files of SetUp give three reviewable rows.
    FileReviewerScanRequest local_request() const {
        return {FileReviewerScanConfig(root, {.min_size = 100})};
    }
    // A completed local scan of the root; returns its session.
    FileReviewerScanSession scan(FileReviewerScanRequest request) {
        FileReviewerScanWorker worker(std::move(request), environment());
        const Outcomes out = run_to_end(worker);
        EXPECT_EQ(out.sessions.size(), 1u);
        // After a scan that did not complete, the expectation above has already failed; the empty
        // session avoids reading the first element of an empty vector.
        return out.sessions.empty() ? FileReviewerScanSession{} : out.sessions[0];
    }
    // Builds the records of a batch from the stored rows instead of from the scan's memory, so the
    // batch tests also cover the way through the database. A cloud run passes its root location,
    // from which the records get their place in the cloud.
    std::vector<FileReviewFileRecord> records(const FileReviewerScanSession& session,
                                              const std::optional<storage::StorageLocation>& cloud_root = {}) const {
        return action_records_from_rows(open_run_store(session.database_path, session.run_id).load_files(), cloud_root);
    }
    // Returns a null string when the run does not exist, so a missing run cannot pass for one with
    // a status such as "completed".
    QString run_status(std::int64_t run_id) const {
        auto db = base::Database::open(db_path);
        auto stmt = db.prepare("SELECT status FROM file_reviewer_run WHERE id = ?");
        stmt.bind(1, run_id);
        return stmt.step() ? stmt.text_of("status") : QString();
    }
    // Stored path -> action status, of every file row.
    std::map<QString, QString> action_statuses() const {
        auto db = base::Database::open(db_path);
        // Rows with another scan status are left out, so a file the scan did not offer for review
        // would not appear here even if it had a row.
        auto stmt = db.prepare("SELECT path, action_status FROM file_reviewer_file WHERE scan_status = 'reviewable'");
        std::map<QString, QString> out;
        while (stmt.step()) out[stmt.text_of("path")] = stmt.text_of("action_status");
        return out;
    }
    // The sizes fall from 300 to 200 to 150 bytes, which gives the batches a known order with
    // a.bin first. The cancel test calls this again to restore the tree between its rounds.
    void SetUp() override {
        dir.write("root/a.bin", std::string(300, 'a'));
        dir.write("root/b.bin", std::string(200, 'b'));
        dir.write("root/sub/c.bin", std::string(150, 'c'));
        dir.write("root/small.txt", "tiny");
    }
};

// ---- scans

TEST_F(WorkerTest, ACompletedScanIsStoredAndReportedOnce) {
    FileReviewerScanWorker worker(local_request(), environment());
    const Outcomes out = run_to_end(worker);

    // The first check rules out a second ending of another kind; the next one says which kind the
    // single ending is.
    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.sessions.size(), 1u);
    const FileReviewerScanSession& session = out.sessions[0];
    EXPECT_EQ(session.database_path, db_path);
    // A new database numbers its first run 1. Other tests rely on this when they ask for the
    // status of run 1 after a scan that returned no session.
    EXPECT_EQ(session.run_id, 1);
    EXPECT_FALSE(session.report_path);
    EXPECT_EQ(run_status(session.run_id), "completed");
    // Paths are stored relative to the root, and a file that no action has touched carries the
    // status "none".
    EXPECT_EQ(action_statuses(), (std::map<QString, QString>{{"a.bin", "none"}, {"b.bin", "none"}, {"sub/c.bin", "none"}}));
    EXPECT_FALSE(out.progress.empty());
    const std::string log = app_log();
    EXPECT_NE(log.find("[file_reviewer.worker] File reviewer scan worker started"), std::string::npos);
    EXPECT_NE(log.find("File reviewer scan worker completed report=none"), std::string::npos);

    // A second scan replaces the first run, under a token of its own.
    const FileReviewerScanSession second = scan(local_request());
    // The id goes on to 2 although the first run is replaced. The token is compared too, because
    // ids start again at 1 when the database is made afresh and could then name the wrong run.
    EXPECT_EQ(second.run_id, 2);
    EXPECT_FALSE(session.run_token.isEmpty());
    EXPECT_NE(second.run_token, session.run_token);
}

TEST_F(WorkerTest, ACanceledScanStoresNoFiles) {
    // Cancels at the first report of the phase; "complete" comes after the last file.
    for (const base::ProgressPhase phase : {base::ProgressPhase::gather, base::ProgressPhase::complete}) {
        SCOPED_TRACE(static_cast<int>(phase));
        FileReviewerScanWorker worker(local_request(), environment());
        // The direct connection runs the lambda on the worker's own thread, inside its progress
        // report, so the cancel falls exactly in the chosen phase. A queued call could arrive
        // after the scan had ended.
        QObject::connect(&worker, &FileReviewerScanWorker::progress, &worker,
                         [&worker, phase](const base::Progress& p) {
                             if (p.phase == phase) worker.cancel();
                         }, Qt::DirectConnection);
        const Outcomes out = run_to_end(worker);

        ASSERT_EQ(out.outcome_count(), 1u);
        EXPECT_EQ(out.canceled, std::vector<QString>({"Large file scan canceled by user."}));
        // The run itself stays on record as canceled; what must be absent is its files, even when
        // the cancel comes after the last file was found.
        EXPECT_EQ(run_status(1), "canceled");
        EXPECT_TRUE(action_statuses().empty());
        EXPECT_NE(app_log().find("File reviewer scan worker canceled"), std::string::npos);
        // Removes the whole database, so that the scan of the next phase gets run id 1 again.
        fs::remove_all(db_path.parent_path());
    }
}

TEST_F(WorkerTest, AFailedScanIsStoredLoggedAndReported) {
    // Makes the fake provider throw while the worker collects files, so the exception arises on
    // the worker's thread and has to come back here as a failed signal.
    cloud.fail(quillmere::testing::FakeOp::collect, storage::StorageError("sign-in expired", {.code = "dropbox_auth_failed"}));
    FileReviewerScanWorker worker(
        {FileReviewerScanConfig("My Cloud Folder", {.min_size = 100, .root_location = cloud.root_location("My Cloud Folder")})},
        environment());
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.failed.size(), 1u);
    // The provider's text is looked for inside the message, since the message may hold more than
    // that text.
    EXPECT_NE(out.failed[0].indexOf("sign-in expired"), -1);
    EXPECT_EQ(run_status(1), "failed");
    const std::string errors = error_log();
    EXPECT_NE(errors.find("file_reviewer.worker"), std::string::npos);
    EXPECT_NE(errors.find("File reviewer scan worker failed."), std::string::npos);
    EXPECT_NE(app_log().find("File reviewer scan worker failed"), std::string::npos);
}

TEST_F(WorkerTest, AScanOnAFullDataFolderSaysTheStateDatabaseCouldNotBeWritten) {
    scan(local_request());  // the tables exist, as after any scan
    // Adds 300 files of 150 bytes, above the limit of 100, so the second scan has far more rows to
    // write than the three of the first.
    for (int i = 0; i < 300; ++i) dir.write("root/many/" + std::to_string(i) + ".bin", std::string(150, 'm'));
    // Made after the first scan, which needs room for its tables, and kept alive until the worker
    // has run.
    const quillmere::testing::NoRoomForDatabases full;
    FileReviewerScanWorker worker(local_request(), environment());
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    EXPECT_EQ(out.failed, std::vector<QString>{"Quillmere could not write its state database: the disk that holds "
                                               "its data folder is full. Free some space on that disk, then try "
                                               "again."});
}

TEST_F(WorkerTest, AScanWhoseDatabaseCannotBeOpenedStillReportsOnce) {
    // A plain file stands where the database's folder would have to be, so the folder cannot be
    // made and the database cannot be opened, whatever rights the user has.
    dir.write("state-file", "not a folder");
    auto env = environment();
    env.places.database_path = dir.path() / "state-file/app_state.sqlite";
    FileReviewerScanWorker worker(local_request(), env);
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_FALSE(out.failed[0].isEmpty());
    EXPECT_NE(error_log().find("File reviewer scan worker failed."), std::string::npos);
}

// ---- action batches

TEST_F(WorkerTest, ADeleteBatchStoresEveryOutcome) {
    const FileReviewerScanSession session = scan(local_request());
    // The batch brings its own records, while the run id and token say which stored rows receive
    // the outcomes.
    FileReviewerActionWorker worker({.action = FileAction::delete_files, .db_path = db_path, .run_id = session.run_id,
                                     .run_token = session.run_token, .records = records(session), .batch = {.root = root}},
                                    environment());
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.batches.size(), 1u);
    EXPECT_EQ(out.batches[0].records.size(), 3u);
    EXPECT_EQ(trash.taken.size(), 3u);
    EXPECT_EQ(action_statuses(), (std::map<QString, QString>{
                                     {"a.bin", "delete_succeeded"}, {"b.bin", "delete_succeeded"}, {"sub/c.bin", "delete_succeeded"}}));
    // The run now offers no file for review, although its three rows are still in the database, as
    // action_statuses has just shown.
    EXPECT_TRUE(open_run_store(db_path, session.run_id).load_files().empty());
    EXPECT_NE(app_log().find("File reviewer action worker completed action=delete report=none"), std::string::npos);
}

TEST_F(WorkerTest, ABatchCanceledMidwayStoresAndReportsWhatItDid) {
    // The cancel arrives while the first file (the largest) is handled.
    struct Case {
        FileAction action;
        const char* done;
    };
    for (const Case& c : {Case{FileAction::delete_files, "delete_succeeded"}, Case{FileAction::move, "move_succeeded"}}) {
        SCOPED_TRACE(action_word(c.action).toStdString());
        // The round before deleted or moved a.bin and left a run behind, so the database and both
        // folders go and SetUp writes the tree again.
        fs::remove_all(db_path.parent_path());
        fs::remove_all(root);
        fs::remove_all(dest);
        SetUp();
        const FileReviewerScanSession session = scan(local_request());
        // The hooks below belong to the environment from which the worker is built, so they exist
        // before it does. They hold this pointer by reference, and it is set before the worker
        // starts.
        FileReviewerActionWorker* self = nullptr;
        auto env = environment();
        // A delete is canceled from inside the trash and a move from inside the copy, so both
        // hooks are set and the action decides which of them strikes first.
        trash.on_move = [&self](const fs::path&) { self->cancel(); };
        env.action_services.trash = &trash;
        env.action_services.copy_contents = [&self](const fs::path& source, int fd) {
            self->cancel();
            const std::string bytes = read_file(source);
            // A hook that stands in for the copy has to write the real bytes, because the copy is
            // verified before a move removes its source.
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        };
        FileReviewerActionWorker worker({.action = c.action, .db_path = db_path, .run_id = session.run_id,
                                         .run_token = session.run_token, .records = records(session),
                                         .batch = {.root = root, .destination_root = dest}},
                                        env);
        self = &worker;
        const Outcomes out = run_to_end(worker);

        ASSERT_EQ(out.outcome_count(), 1u);
        EXPECT_EQ(out.canceled, std::vector<QString>({"File action canceled after a possible system sleep or resume."}));
        ASSERT_EQ(out.partials.size(), 1u);
        // The file in hand is finished in spite of the cancel and reported as done; b.bin and
        // sub/c.bin are not begun.
        ASSERT_EQ(out.partials[0].records.size(), 1u);
        EXPECT_EQ(out.partials[0].records[0].source_path, root / "a.bin");
        EXPECT_EQ(stored_text(out.partials[0].records[0].outcome), c.done);
        EXPECT_EQ(action_statuses(),
                  (std::map<QString, QString>{{"a.bin", c.done}, {"b.bin", "none"}, {"sub/c.bin", "none"}}));
        EXPECT_FALSE(fs::exists(root / "a.bin"));
        EXPECT_TRUE(fs::exists(root / "b.bin"));
        // The file already handled is no longer offered.
        std::vector<QString> listed;
        for (const auto& row : open_run_store(db_path, session.run_id).load_files()) listed.push_back(row.relative_path);
        EXPECT_EQ(listed, (std::vector<QString>{"b.bin", "sub/c.bin"}));
        EXPECT_NE(app_log().find(std::string("File reviewer action worker canceled action=") + action_word(c.action).toStdString()), std::string::npos);
    }
}

TEST_F(WorkerTest, ABatchWhoseOutcomesCannotBeStoredFailsWithThem) {
    const FileReviewerScanSession session = scan(local_request());
    auto env = environment();
    bool replaced = false;
    // Another scan takes the run's place while the batch copies: its outcomes belong to no stored run any more.
    env.action_services.copy_contents = [&](const fs::path& source, int fd) {
        // std::exchange gives back the old value, so the other run is started during the first
        // copy and not again during the next two.
        if (!std::exchange(replaced, true)) FileReviewerRunStore(db_path).start_run(FileReviewerScanConfig(root));
        const std::string bytes = read_file(source);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    FileReviewerActionWorker worker({.action = FileAction::copy, .db_path = db_path, .run_id = session.run_id,
                                     .run_token = session.run_token, .records = records(session),
                                     .batch = {.root = root, .destination_root = dest}},
                                    env);
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0], FileReviewerRunReplaced().message());
    ASSERT_EQ(out.partials.size(), 1u);
    // The partial result lists the three copies although no stored run can take their outcomes:
    // the files are on disk, and the user has to learn of them.
    EXPECT_EQ(out.partials[0].records.size(), 3u);
    EXPECT_TRUE(fs::exists(dest / "a.bin"));
    EXPECT_NE(error_log().find("File reviewer action worker failed action=copy."), std::string::npos);
    EXPECT_NE(app_log().find("File reviewer action worker failed action=copy"), std::string::npos);
}

TEST_F(WorkerTest, ABatchThatCannotStartTouchesNothing) {
    const FileReviewerScanSession session = scan(local_request());
    struct Case {
        FileAction action;
        std::optional<fs::path> destination;
        QString run_token;
    };
    // The first: a value that names no action.
    // The last: a run that is not the one scanned (another scan replaced it, or the database was made afresh).
    for (const Case& c : {Case{static_cast<FileAction>(99), dest, session.run_token},
                          Case{FileAction::copy, std::nullopt, session.run_token},
                          Case{FileAction::copy, dest, QStringLiteral("another-run")}}) {
        SCOPED_TRACE(static_cast<int>(c.action));
        FileReviewerActionWorker worker({.action = c.action, .db_path = db_path, .run_id = session.run_id,
                                         .run_token = c.run_token, .records = records(session),
                                         .batch = {.root = root, .destination_root = c.destination}},
                                        environment());
        const Outcomes out = run_to_end(worker);

        ASSERT_EQ(out.outcome_count(), 1u);
        ASSERT_EQ(out.failed.size(), 1u);
        // A batch that fails before its first file still sends a partial result, an empty one, so
        // the index is valid.
        EXPECT_TRUE(out.partials[0].records.empty());
        EXPECT_FALSE(fs::exists(dest));
        EXPECT_TRUE(trash.taken.empty());
        // Using at() also demands that the row is still there: the batch that names another run
        // must not have altered the rows of this one.
        EXPECT_EQ(action_statuses().at("a.bin"), "none");
    }
}

TEST_F(WorkerTest, ACloudMoveChecksTheScannedContentHash) {
    const std::string content(500, 'v');
    // A local file with the same bytes as the cloud file, needed to compute the content hash that
    // the provider will report.
    const fs::path sample = dir.write("sample.mov", content);
    struct Case {
        const char* name;
        QString hash;
        const char* outcome;
        bool trashed;
    };
    const Case cases[] = {
        {"matching", dropbox_content_hash(sample), "move_succeeded", true},
        {"changed in the cloud", QStringLiteral("0000"), "move_failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new provider for each case, so that a file trashed in the first is not already in the
        // trash in the second.
        FakeProvider provider;
        const QString id = provider.add_file("Videos/a.mov", content, {.item_id = "id1", .content_hash = c.hash});
        const auto location = provider.root_location("My Cloud Folder");
        auto env = environment();
        env.registry = &provider.registry();
        env.action_services.registry = &provider.registry();
        fs::remove_all(dest);
        FileReviewerScanWorker scanner(
            {FileReviewerScanConfig("My Cloud Folder", {.min_size = 100, .root_location = location})}, env);
        const Outcomes scanned = run_to_end(scanner);
        ASSERT_EQ(scanned.sessions.size(), 1u);
        const auto batch = records(scanned.sessions[0], location);
        ASSERT_EQ(batch.size(), 1u);
        EXPECT_EQ(batch[0].content_hash, c.hash);
        EXPECT_EQ(batch[0].location->provider_path(), "Videos/a.mov");

        FileReviewerActionWorker worker({.action = FileAction::move, .db_path = db_path, .run_id = scanned.sessions[0].run_id,
                                         .run_token = scanned.sessions[0].run_token, .records = batch,
                                         .batch = {.root = "My Cloud Folder", .destination_root = dest, .preserve_structure = true}},
                                        env);
        const Outcomes out = run_to_end(worker);

        // The mismatch is the failure of one file, not of the batch: the worker reports completed
        // in both cases and the record tells the difference.
        ASSERT_EQ(out.batches.size(), 1u);
        EXPECT_EQ(stored_text(out.batches[0].records[0].outcome), c.outcome);
        // The cloud original is trashed when the download matches the scanned hash. With the hash
        // "0000" it has to stay, since the downloaded bytes were not accepted.
        EXPECT_EQ(provider.item(id)->trashed, c.trashed);
        EXPECT_EQ(action_statuses().at("Videos/a.mov"), c.outcome);
    }
}

} // namespace

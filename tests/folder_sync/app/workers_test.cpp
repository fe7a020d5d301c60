/*
 * Runs whole preview and sync workers against real temporary folders and, further down, against
 * fake cloud providers. A typical test writes files, runs a PreviewWorker to its end, hands the
 * resulting run reference to a SyncWorker, then checks the collected outcome, the stored run, the
 * log files and the target folder. That order matters, because a sync is tied to one particular
 * stored preview. Each run must also end in exactly one outcome, be it a preview, a sync, a
 * cancellation or a failure.
 */
#include "folder_sync/app/workers.h"

#include "app_fixture.h"
#include "base/paths.h"

#include "storage/provider_registry.h"
#include "support/cloud_fakes.h"
#include "support/no_room_for_databases.h"

#include <QRegularExpression>

namespace quillmere::folder_sync::testing {
namespace {

using quillmere::testing::read_file;

class WorkerTest : public FolderSyncAppTest {
protected:
    // A preview stored as the one the user authorized, as the window does before a sync.
    FolderSyncRunRef authorized_preview(const SyncRunRequest& preview_request, WorkerEnvironment env) {
        // The worker runs to its end before the method returns, so the preview is already stored
        // when a caller starts its sync.
        PreviewWorker worker(preview_request, std::move(env));
        const Outcomes out = run_to_end(worker);
        EXPECT_EQ(out.previews.size(), 1u);
        // A failed preview is recorded by the check above but does not stop the test. The empty
        // reference keeps this line from indexing an empty list.
        return out.previews.empty() ? FolderSyncRunRef{} : out.previews[0].session.ref();
    }
};

TEST_F(WorkerTest, APreviewIsStoredAndReportedOnce) {
    // One file only in the source, one on both sides with equal content and one only in the
    // target: two files per side, and one each of new, unchanged and target-only.
    write(source_dir() / "a.txt", "a");
    write(source_dir() / "same.txt", "s");
    write(target_dir() / "same.txt", "s");
    write(target_dir() / "extra.txt", "x");
    PreviewWorker worker(request(local_form(), true), environment());
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.previews.size(), 1u);
    const auto& session = out.previews[0];
    EXPECT_EQ(session.session.database_path, db_path());
    EXPECT_EQ(session.counts, (FolderSyncPreviewCounts{.total_source_files = 2, .total_target_files = 2,
                                                       .source_only_count = 1, .target_only_count = 1,
                                                       .unchanged_count = 1}));
    // The rows come as the store holds them, read on the worker's thread.
    ASSERT_TRUE(session.stored);
    EXPECT_EQ(paths_of(session.stored->new_rows), QStringList{"a.txt"});
    EXPECT_EQ(paths_of(session.stored->target_only_rows), QStringList{"extra.txt"});
    EXPECT_EQ(paths_of(session.stored->unchanged_rows), QStringList{"same.txt"});
    // The counts reported with the session and those read back from the store have to agree.
    EXPECT_EQ(session.stored->counts, session.counts);
    EXPECT_EQ(stored_run(session.session.run_id)->status, "completed");
    EXPECT_GT(preview_entries(), 0);
    EXPECT_FALSE(out.progress.empty());
    for (const auto& emitted_at : out.progress_emitted_at) {
        EXPECT_TRUE(emitted_at.has_value()) << "every update carries when the engine sent it";
    }
    const std::string log = read_file(app_log());
    EXPECT_NE(log.find("[folder_sync.worker] Preview worker started"), std::string::npos);
    EXPECT_NE(log.find("[folder_sync.worker] Preview worker completed"), std::string::npos);
}

TEST_F(WorkerTest, APreviewCanceledBeforeItsEngineStoresNoRows) {
    write(source_dir() / "a.txt", "a");
    auto env = environment();
    // The hook needs the worker, but the worker is built from the environment that holds the hook.
    // The lambda therefore captures this pointer by reference, and it is filled in before the run
    // starts.
    PreviewWorker* self = nullptr;
    env.on_run_opened = [&self] { self->cancel(); };
    PreviewWorker worker(request(local_form(), true), env);
    self = &worker;
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.canceled, std::vector<QString>({"Preview canceled by user."}));
    // The run was opened before the cancellation, so it exists as run 1 and is closed as canceled,
    // with no preview entries beside it.
    EXPECT_EQ(stored_run(1)->status, "canceled");
    EXPECT_EQ(preview_entries(), 0);
    EXPECT_NE(read_file(app_log()).find("Preview worker canceled before start"), std::string::npos);
}

TEST_F(WorkerTest, APreviewCanceledDuringTheScanReportsTheEnginesMessage) {
    for (int i = 0; i < 20; ++i) write(source_dir() / ("f" + std::to_string(i)), "x");
    PreviewWorker worker(request(local_form(), true), environment());
    // A direct connection runs the lambda on the thread that emits progress, so the cancel flag is
    // set before the engine continues. A queued one would wait for an event loop, and the scan
    // could finish first.
    QObject::connect(&worker, &FolderSyncWorker::progress, &worker, [&worker] { worker.cancel(); },
                     Qt::DirectConnection);
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.canceled.size(), 1u);
    // The wording belongs to the engine, so the test only asks that there is some.
    EXPECT_FALSE(out.canceled[0].isEmpty());
    EXPECT_EQ(stored_run(1)->status, "canceled");
    EXPECT_EQ(preview_entries(), 0);
}

TEST_F(WorkerTest, ASimulatedFailureTakesTheOrdinaryFailurePath) {
    auto env = environment();
    // The scenario is a function in the environment, so the failure can be forced without touching
    // process-wide settings.
    env.scenario = [] { return QStringLiteral("preview_failure"); };
    PreviewWorker worker(request(local_form(), true), env);
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].error_code, "preview_compare_failed");
    EXPECT_EQ(out.failed[0].safe_message,
              "Dev simulated preview failure. Use Report issue to test support reporting.");
    // The same error code has to show up in the signal, on the stored run and in the application
    // log, while the error log gets its own entry.
    EXPECT_EQ(stored_run(1)->error_code, "preview_compare_failed");
    EXPECT_EQ(stored_run(1)->status, "failed");
    EXPECT_NE(read_file(error_log()).find("Preview worker failed."), std::string::npos);
    EXPECT_NE(read_file(app_log()).find("Preview worker failed error_code=preview_compare_failed error_stage=compare"),
              std::string::npos);
}

TEST_F(WorkerTest, APreviewOnAFullDataFolderSaysTheStateDatabaseCouldNotBeWritten) {
    // Every one of these files is missing from the target, which gives the preview 300 new rows to
    // store.
    for (int i = 0; i < 300; ++i) write(source_dir() / ("file-" + std::to_string(i) + ".txt"), "x");
    authorized_preview(request(local_form(), true), environment());  // the tables exist, as after any run
    // Declared after the first preview and kept to the end of the test, so only the second worker
    // meets the full disk.
    const quillmere::testing::NoRoomForDatabases full;
    PreviewWorker worker(request(local_form(), true), environment());
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].error_code, "state_database_write_failed");
    EXPECT_EQ(out.failed[0].safe_message,
              "Quillmere could not write its state database: the disk that holds its data folder is full. Free "
              "some space on that disk, then try again.");
}

TEST_F(WorkerTest, AWorkerThatCannotOpenItsRunStillReportsFailed) {
    write(root_.path() / "not-a-folder", "file");
    auto env = environment();
    // The parent of the database path is a regular file, so no database can be opened or created
    // there and the workers fail before they have a run to record the error on.
    env.places.database_path = root_.path() / "not-a-folder" / "app_state.sqlite";
    {
        PreviewWorker worker(request(local_form(), true), env);
        const Outcomes out = run_to_end(worker);
        ASSERT_EQ(out.outcome_count(), 1u);
        EXPECT_EQ(out.failed.size(), 1u);
    }
    {
        // The reference is made up. It does not matter here, because the database cannot be opened
        // to look it up.
        SyncWorker worker(request(local_form(), false), FolderSyncRunRef{.id = 1, .token = "t"}, env);
        const Outcomes out = run_to_end(worker);
        ASSERT_EQ(out.outcome_count(), 1u);
        EXPECT_EQ(out.failed.size(), 1u);
    }
    EXPECT_NE(read_file(error_log()).find("Sync worker failed."), std::string::npos);
}

TEST_F(WorkerTest, ASyncCopiesReportsOnceAndStoresItsRun) {
    write(source_dir() / "a.txt", "alpha");
    write(source_dir() / "dir" / "b.txt", "beta");
    // The preview and the sync get separate workers and separate environments. What links them is
    // this reference and the database behind it.
    const FolderSyncRunRef preview = authorized_preview(request(local_form(), true), environment());
    SyncWorker worker(request(local_form(), false), preview, environment());
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.syncs.size(), 1u);
    const SyncJobResult& result = out.syncs[0];
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.failure_count, 0);
    EXPECT_EQ(result.log_file, app_log());
    EXPECT_EQ(result.status_text(), "Sync complete");
    EXPECT_EQ(read_file(target_dir() / "dir" / "b.txt"), "beta");
    // Run ids count up, so the sync that follows preview n is stored as n + 1.
    const auto run = stored_run(preview.id + 1);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->run_kind, "sync");
    EXPECT_EQ(run->status, "completed");
    // The preview the sync was authorized from stays.
    EXPECT_EQ(stored_run(preview.id)->status, "completed");
    // The run log reaches the window as diagnostic lines, each one line.
    bool any_diagnostic = false;
    for (const auto& line : out.activity) {
        // Activity of other audiences is skipped, as it need not be at debug level. The flag makes
        // sure the loop checked at least one line and did not pass on an empty set.
        if (line.audience != QLatin1String("diagnostic")) continue;
        any_diagnostic = true;
        EXPECT_EQ(line.level, "debug");
        // The pattern covers the control characters below the space, line breaks and tabs
        // included, and DEL.
        EXPECT_FALSE(line.message.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]"))));
    }
    EXPECT_TRUE(any_diagnostic);
    EXPECT_NE(read_file(app_log()).find("Sync worker completed exit_code=0"), std::string::npos);
}

TEST_F(WorkerTest, FilesLeftUnresolvedAreACompletionWithExitCodeOne) {
    // A folder in the target where the source has a file: every copy attempt fails.
    for (const char* name : {"one", "two", "three"}) {
        write(source_dir() / name, "file");
        // Writing "keep" creates a directory named like the source file, for example target/one/,
        // which a file copy cannot replace.
        write(target_dir() / name / "keep", "blocks the copy");
    }
    write(source_dir() / "fine.txt", "ok");
    const FolderSyncRunRef preview = authorized_preview(request(local_form(), true), environment());
    SyncWorker worker(request(local_form(), false), preview, environment());
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.syncs.size(), 1u);
    // Unresolved files do not take the failure signal: the worker delivers a sync result with exit
    // code 1. The stored run is still marked failed, with its own error code and the count of 3.
    EXPECT_EQ(out.syncs[0].exit_code, 1);
    EXPECT_EQ(out.syncs[0].failure_count, 3);
    EXPECT_EQ(out.syncs[0].status_text(), "Sync finished with unresolved failures");
    // The blocked files must not keep the remaining one from being copied.
    EXPECT_EQ(read_file(target_dir() / "fine.txt"), "ok");
    const auto run = stored_run(preview.id + 1);
    EXPECT_EQ(run->status, "failed");
    EXPECT_EQ(run->error_code, "sync_unresolved_failures");
    EXPECT_EQ(run->failure_count, 3);
    // The window names the files and why they failed.
    std::vector<FolderSyncFailure> expected;
    // The failures are expected in alphabetical order, "three" before "two", which is not the
    // order in which the files were written above.
    for (const char* name : {"one", "three", "two"}) {
        expected.push_back({name, "target path is not a file: " + base::to_qstring(target_dir() / name)});
    }
    EXPECT_EQ(out.syncs[0].failures, expected);
}

// A sync acts only on the very preview it was confirmed from: once another preview took the store (and its
// run id), it refuses before it changes anything, on either half.
TEST_F(WorkerTest, ASyncOfAPreviewThatWasReplacedRefusesAndChangesNothing) {
    write(source_dir() / "a.txt", "a");
    const FolderSyncRunRef confirmed = authorized_preview(request(local_form(), true), environment());
    const FolderSyncRunRef replacing = authorized_preview(request(local_form(), true), environment());
    // The second preview reuses the id of the first, so an id alone cannot tell them apart. The
    // reference also carries a token, and the sync has to notice the change although the ids
    // match.
    EXPECT_EQ(replacing.id, confirmed.id);
    SyncWorker worker(request(local_form(), false), confirmed, environment());
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].error_code, "sync_preview_replaced");
    EXPECT_EQ(out.failed[0].safe_message,
              "Another preview replaced the one this sync was confirmed from, so the sync stopped before changing "
              "anything. Run Preview again, then Sync.");
    EXPECT_FALSE(fs::exists(target_dir() / "a.txt"));
    // The refused sync still has a run of its own, stored after the preview, and it holds the
    // reason.
    EXPECT_EQ(stored_run(confirmed.id + 1)->error_code, "sync_preview_replaced");
}

TEST_F(WorkerTest, ASyncCanceledMidwayIsStoredAsCanceled) {
    for (int i = 0; i < 30; ++i) write(source_dir() / ("f" + std::to_string(i)), "x");
    const FolderSyncRunRef preview = authorized_preview(request(local_form(), true), environment());
    SyncWorker worker(request(local_form(), false), preview, environment());
    // Canceling straight from the first progress signal, on the emitting thread, catches the sync
    // while it is still under way.
    QObject::connect(&worker, &FolderSyncWorker::progress, &worker, [&worker] { worker.cancel(); },
                     Qt::DirectConnection);
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.canceled.size(), 1u);
    // The cancellation lands on the sync's own run, one after the preview.
    EXPECT_EQ(stored_run(preview.id + 1)->status, "canceled");
    EXPECT_NE(read_file(app_log()).find("Sync worker canceled: "), std::string::npos);
}

TEST_F(WorkerTest, ASimulatedSyncFailureIsStoredOnTheRun) {
    auto env = environment();
    env.scenario = [] { return QStringLiteral("sync_failure"); };
    // No preview is handed over, yet the error is the simulated one, so the scenario takes effect
    // before a missing preview could matter. With no preview stored, the sync is run 1.
    SyncWorker worker(request(local_form(), false), std::nullopt, env);
    const Outcomes out = run_to_end(worker);

    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].error_code, "sync_backend_failed");
    EXPECT_EQ(out.failed[0].backend, "builtin");
    EXPECT_EQ(stored_run(1)->status, "failed");
    EXPECT_EQ(stored_run(1)->error_code, "sync_backend_failed");
}

// --- against the fake providers

class CloudWorkerTest : public WorkerTest {
protected:
    // Adds the fake's adapter to the fixture's registry and returns an environment that points at
    // it. The environment holds a plain pointer to the registry, so it must not be used after the
    // fixture is gone. The listing budget is shared, and each environment made here draws on the
    // same one.
    WorkerEnvironment cloud_environment(std::shared_ptr<const storage::ProviderAdapter> adapter) {
        registry_.register_adapter(std::move(adapter));
        auto env = environment();
        env.seams.providers = {.registry = &registry_, .listing_budget = listing_budget_};
        return env;
    }

    storage::ProviderRegistry registry_;
    std::shared_ptr<storage::VendorRequestBudget> listing_budget_ =
        std::make_shared<storage::VendorRequestBudget>(storage::VendorRequestBudgetConfig{
            .provider_key = QStringLiteral("listing"), .max_concurrent_requests = 4, .max_requests_per_second = 0.0});
};

TEST_F(CloudWorkerTest, ALocalFolderSyncsToDropboxWithoutTokensInTheActivity) {
    quillmere::testing::FakeDropboxAccount dropbox;
    // The account is signed in and its folder filled before the preview runs, so neither worker
    // has to start a sign-in.
    dropbox.store_sign_in();
    dropbox.fake.add_folder("/Backup");
    dropbox.fake.add_file("/Backup/old.txt", "old");
    write(source_dir() / "a.txt", "alpha");
    const auto env = cloud_environment(dropbox.adapter());
    // Only the target gets a storage location, which is what makes it a cloud side. The source is
    // given as a plain path and stays local.
    const SyncFormState form{
        .source = base::to_qstring(source_dir()),
        .target = "Dropbox: /Backup",
        .target_location = storage::StorageLocation(QStringLiteral("dropbox"), QStringLiteral("/Backup"),
                                                    QStringLiteral("Dropbox: /Backup"),
                                                    {.account_id = QString(dropbox.ACCOUNT_ID)}),
    };

    PreviewWorker preview(request(form, true), env);
    const Outcomes previewed = run_to_end(preview);
    ASSERT_EQ(previewed.outcome_count(), 1u);
    // When the preview is missing, the message shows the error code of the failure, if there is
    // one. The assertion also protects the access to the first preview below.
    ASSERT_EQ(previewed.previews.size(), 1u) << (previewed.failed.empty() ? "" : previewed.failed[0].error_code.toStdString());
    ASSERT_TRUE(previewed.previews[0].stored);
    const FolderSyncStoredPreview& rows = *previewed.previews[0].stored;
    EXPECT_EQ(paths_of(rows.new_rows), QStringList{"a.txt"});
    EXPECT_EQ(paths_of(rows.target_only_rows), QStringList{"old.txt"});
    EXPECT_FALSE(rows.new_rows.row(0).is_remote());
    EXPECT_TRUE(rows.target_only_rows.row(0).is_remote()) << "a cloud side's rows keep their item";

    // The sync gets the same form and environment as the preview it was authorized from.
    SyncWorker sync(request(form, false), previewed.previews[0].session.ref(), env);
    const Outcomes synced = run_to_end(sync);
    ASSERT_EQ(synced.outcome_count(), 1u);
    ASSERT_EQ(synced.syncs.size(), 1u) << (synced.failed.empty() ? "" : synced.failed[0].error_code.toStdString());
    EXPECT_TRUE(synced.syncs[0].succeeded());
    // Asserted first, since the next line dereferences the item.
    ASSERT_TRUE(dropbox.fake.item("/Backup/a.txt"));
    EXPECT_EQ(dropbox.fake.item("/Backup/a.txt")->content, "alpha");
    // Without this check the search for secrets in the activity could pass simply because there
    // was none.
    EXPECT_FALSE(synced.activity.empty());
    const std::string log = read_file(app_log());
    // Each secret of the fake account is looked for in both places a user could copy from: the
    // activity lines and the application log.
    for (const std::string& secret : dropbox.secrets()) {
        for (const auto& line : synced.activity) EXPECT_FALSE(line.message.contains(QString::fromStdString(secret)));
        EXPECT_EQ(log.find(secret), std::string::npos);
    }
}

TEST_F(CloudWorkerTest, AGoogleDriveSourcePreviewsAgainstAMissingLocalTarget) {
    quillmere::testing::FakeGoogleAccount google;
    google.store_sign_in();
    const std::string folder = google.fake.add_folder("root", "Photos");
    google.fake.add_file(folder, "p.jpg", "jpeg");
    const auto env = cloud_environment(google.adapter());
    // The source is found by its folder id, given both as the location's path and as its item id.
    // "Photos" appears only in the text to display.
    const SyncFormState form{
        .source = "Google Drive: Photos",
        .target = base::to_qstring(target_dir() / "new"),
        .source_location = storage::StorageLocation(
            QStringLiteral("google_drive"), QString::fromStdString(folder), QStringLiteral("Google Drive: Photos"),
            {.account_id = QString(google.EMAIL), .item_id = QString::fromStdString(folder)}),
    };
    PreviewWorker preview(request(form, true), env);
    const Outcomes out = run_to_end(preview);
    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.previews.size(), 1u) << (out.failed.empty() ? "" : out.failed[0].error_code.toStdString());
    ASSERT_TRUE(out.previews[0].stored);
    EXPECT_EQ(paths_of(out.previews[0].stored->new_rows), QStringList{"p.jpg"});
    // A target folder that does not exist counts as empty: the preview succeeds and lists no
    // target-only files.
    EXPECT_TRUE(out.previews[0].stored->target_only_rows.empty());
    // Previewing must not create the missing folder, since nothing has been confirmed yet.
    EXPECT_FALSE(fs::exists(target_dir() / "new"));

    // The confirmed sync makes it.
    SyncWorker sync(request(form, false), out.previews[0].session.ref(), env);
    const Outcomes synced = run_to_end(sync);
    ASSERT_EQ(synced.syncs.size(), 1u) << (synced.failed.empty() ? "" : synced.failed[0].error_code.toStdString());
    // The sync created both the folder and the file, with the content held by the fake account.
    EXPECT_EQ(read_file(target_dir() / "new" / "p.jpg"), "jpeg");
}

TEST_F(CloudWorkerTest, ACloudSyncOfAPreviewThatWasReplacedRefusesAndChangesNothing) {
    quillmere::testing::FakeDropboxAccount dropbox;
    dropbox.store_sign_in();
    dropbox.fake.add_folder("/Backup");
    write(source_dir() / "a.txt", "alpha");
    const auto env = cloud_environment(dropbox.adapter());
    const SyncFormState form{
        .source = base::to_qstring(source_dir()),
        .target = "Dropbox: /Backup",
        .target_location = storage::StorageLocation(QStringLiteral("dropbox"), QStringLiteral("/Backup"),
                                                    QStringLiteral("Dropbox: /Backup"),
                                                    {.account_id = QString(dropbox.ACCOUNT_ID)}),
    };
    // Only this first reference goes to the sync. The preview that follows takes its place in the
    // store and makes it stale.
    const FolderSyncRunRef confirmed = authorized_preview(request(form, true), env);
    authorized_preview(request(form, true), env);  // the same folders, previewed again

    SyncWorker sync(request(form, false), confirmed, env);
    const Outcomes out = run_to_end(sync);
    ASSERT_EQ(out.outcome_count(), 1u);
    ASSERT_EQ(out.failed.size(), 1u);
    EXPECT_EQ(out.failed[0].error_code, "sync_preview_replaced");
    // The refusal has to come before any upload, so the fake account must not hold the file.
    EXPECT_FALSE(dropbox.fake.item("/Backup/a.txt"));
}

} // namespace
} // namespace quillmere::folder_sync::testing

/*
 * Runs the preview and archive workers on their own threads, with the built helper program serving
 * a small test library, and checks the signals, the saved run and the logs. The fixture prepares
 * the library, the places and the destination; `preview` and `archive` build a worker, record its
 * signals, wait for it and expect exactly one outcome. The archive tests first call previewed_run,
 * because an archive works on the id of a stored preview. Afterwards a test opens the run store
 * itself to see which state the worker left behind.
 */
#include "photo_archive/app/workers.h"

#include "photo_archive/engine/run_store.h"
#include "photos_helper/helper_harness.h"
#include "shell/observability/app_log.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::photo_archive {
namespace {

namespace fs = std::filesystem;
using photos_helper::testing::StandinFolder;
using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;

// Earlier than the cutoff in `request`, so assets dated from here are eligible, and in UTC it
// leads to the archive folder 2023/June.
constexpr double kJune = 1686830400.0;  // 2023-06-15 12:00:00 UTC

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Every signal of a worker, recorded on the worker's thread and read after wait().
struct PreviewRecord {
    std::vector<QString> statuses;
    std::vector<PreviewResourceIssue> issues;
    std::vector<ArchivePreview> completed;
    std::vector<QString> canceled;
    std::vector<PreviewFailure> failed;
    // Adds up the three signals that can end a worker. Statuses and issues may come in any number
    // before that and are not counted.
    int outcomes() const { return int(completed.size() + canceled.size() + failed.size()); }
};

// The same idea for the archive worker, except that a failure is a bare message here and not a
// PreviewFailure.
struct ArchiveRecord {
    std::vector<ArchiveResourceResult> results;
    std::vector<ArchiveOutcome> completed;
    std::vector<QString> canceled;
    std::vector<QString> failed;
    int outcomes() const { return int(completed.size() + canceled.size() + failed.size()); }
};

class PhotoArchiveWorkersTest : public ::testing::Test {
protected:
    // One test calls this again for each of its cases, so it assigns whole values and does not
    // append to what an earlier call left.
    void SetUp() override {
        // The archive folders are named after the local date of a file, so the zone is fixed.
        // tzset makes the C library take up the new value in the running process.
        env.set("TZ", "UTC");
        tzset();
        // Set before a worker is started, since this is how the location of the test library is
        // handed over.
        env.set("QUILLMERE_PHOTOS_STANDIN_LIBRARY", library.path().string());
        namespace h = photos_helper::testing;
        // Three assets with four files: a photo, a Live Photo made of an image and a motion video,
        // and a video. The expected counts of 3 and 4 in the tests come from here.
        library.manifest["assets"] = {
            h::asset("A1", 1, kJune, {h::resource(1, "IMG_1.JPG", library.add_file("1", "one"))}),
            h::asset("A2", 1, kJune + 60, {h::resource(1, "IMG_2.HEIC", library.add_file("2", "two")),
                                           h::resource(9, "IMG_2.MOV", library.add_file("2m", "motion"))}),
            h::asset("A3", 2, kJune + 120, {h::resource(2, "VID_3.MOV", library.add_file("3", "video"))})};
        // Changes to the manifest count only once they are saved, so a test that edits it
        // afterwards saves again.
        library.save();
        environment.places.database_path = home.data_dir() / "app_state.sqlite";
        environment.places.observability_root = home.data_dir() / "observability";
        environment.helper_lookup.executable_folder = photos_helper::testing::helper_program().parent_path();
        target = dest.path();
    }

    // Reads `mode` at the time of the call, so a test has to change it before it builds a worker.
    ArchiveRequest request(std::optional<fs::path> destination) const {
        return {.cutoff = QDate(2024, 1, 1), .destination = std::move(destination), .archive_mode = mode};
    }
    ArchiveRequest request() const { return request(target); }

    // The handlers are connected directly and so run on the worker's thread; queued ones would
    // need an event loop on this thread, which the test does not run. They fill a local record by
    // reference, and it is read only after wait() has returned.
    PreviewRecord run_preview(PhotoArchivePreviewWorker& worker, const char* cancel_on_status = nullptr) {
        PreviewRecord record;
        QObject::connect(&worker, &PhotoArchivePreviewWorker::status, &worker, [&](const QString& text) {
            record.statuses.push_back(text);
            // Cancels from inside the signal, so the request arrives at a known point of the
            // preview and not after some delay.
            if (cancel_on_status && text.startsWith(QLatin1String(cancel_on_status))) worker.cancel();
        }, Qt::DirectConnection);
        QObject::connect(&worker, &PhotoArchivePreviewWorker::resource_issue, &worker,
                         [&](const PreviewResourceIssue& issue) { record.issues.push_back(issue); }, Qt::DirectConnection);
        QObject::connect(&worker, &PhotoArchivePreviewWorker::completed, &worker,
                         [&](const ArchivePreview& preview) { record.completed.push_back(preview); }, Qt::DirectConnection);
        QObject::connect(&worker, &PhotoArchivePreviewWorker::canceled, &worker,
                         [&](const QString& message) { record.canceled.push_back(message); }, Qt::DirectConnection);
        QObject::connect(&worker, &PhotoArchivePreviewWorker::failed, &worker,
                         [&](const PreviewFailure& failure) { record.failed.push_back(failure); }, Qt::DirectConnection);
        worker.start();
        // The limit is in milliseconds: a worker that hangs fails the test after one minute.
        EXPECT_TRUE(worker.wait(60000));
        EXPECT_EQ(record.outcomes(), 1);
        return record;
    }

    // Starts a new preview: there is no earlier run id and the resume argument is false. Resuming
    // needs both, as the cancellation test shows.
    PreviewRecord preview(std::optional<fs::path> destination, const char* cancel_on_status = nullptr) {
        PhotoArchivePreviewWorker worker(request(std::move(destination)), std::nullopt, false, environment);
        return run_preview(worker, cancel_on_status);
    }

    std::int64_t previewed_run() {
        const auto record = preview(target);
        EXPECT_EQ(record.completed.size(), 1u);
        // A failed expectation does not leave the function, so an empty record has to be handled
        // here. It gives run id 0 instead of reading the front of an empty vector.
        return record.completed.empty() ? 0 : record.completed.front().run_id;
    }

    // Uses the current `target` and `mode`, so both should still be those the run was previewed
    // with. Calling it again with the same id resumes a paused archive.
    ArchiveRecord archive(std::int64_t run_id, bool reclaim_confirmed, bool pause_on_first_result = false) {
        ArchiveRecord record;
        PhotoArchiveWorker worker(request(), run_id, reclaim_confirmed, environment);
        QObject::connect(&worker, &PhotoArchiveWorker::resource_result, &worker, [&](const ArchiveResourceResult& r) {
            record.results.push_back(r);
            // Runs on the worker's thread after a file has been reported, so the pause falls
            // between the first result and the end of the run.
            if (pause_on_first_result) worker.cancel();
        }, Qt::DirectConnection);
        QObject::connect(&worker, &PhotoArchiveWorker::completed, &worker,
                         [&](const ArchiveOutcome& outcome) { record.completed.push_back(outcome); }, Qt::DirectConnection);
        QObject::connect(&worker, &PhotoArchiveWorker::canceled, &worker,
                         [&](const QString& message) { record.canceled.push_back(message); }, Qt::DirectConnection);
        QObject::connect(&worker, &PhotoArchiveWorker::failed, &worker,
                         [&](const QString& message) { record.failed.push_back(message); }, Qt::DirectConnection);
        worker.start();
        EXPECT_TRUE(worker.wait(60000));
        EXPECT_EQ(record.outcomes(), 1);
        return record;
    }

    // Opens the database anew on each call and needs database_path to be set. The tests call it
    // when no worker is running.
    PhotoArchiveRunStore store() const { return PhotoArchiveRunStore(*environment.places.database_path); }
    // The log files lie next to the observability folder, in its parent, and not inside it.
    std::string app_log() const { return read_file(home.data_dir() / "app.log"); }
    std::string error_log() const { return read_file(home.data_dir() / "error.log"); }

    quillmere::testing::ScopedEnv env;
    StandinFolder library;
    TempDataHome home;
    TempDir dest;
    PhotoArchiveWorkerEnvironment environment;
    fs::path target;  // the destination of the requests
    ArchiveMode mode = ArchiveMode::copy_only;
};

TEST_F(PhotoArchiveWorkersTest, PreviewCompletesWithStatusesAndReportsAFileThatCannotBeRead) {
    // Index 2 is asset A3, whose single file is VID_3.MOV.
    library.manifest["assets"][2]["resources"][0]["error"] = "download refused";
    library.save();
    const auto record = preview(dest.path());
    ASSERT_EQ(record.completed.size(), 1u);
    const auto& result = record.completed.front();
    // An unreadable file is reported as an issue and does not fail the preview; its asset is still
    // among the three.
    EXPECT_EQ(result.asset_count, 3);
    EXPECT_EQ(result.live_photo_video_count, 1);
    EXPECT_EQ(record.statuses, (std::vector<QString>{QStringLiteral("Requesting access to your Photos library…"),
                                                     QStringLiteral("Scanning your Photos library for eligible originals…")}));
    ASSERT_EQ(record.issues.size(), 1u);
    EXPECT_EQ(record.issues.front().resource.filename, QStringLiteral("VID_3.MOV"));
    // The person sees a fixed sentence, not the helper's own text "download refused".
    EXPECT_EQ(record.issues.front().reason, QStringLiteral("File could not be downloaded from Photos."));
    EXPECT_EQ(store().run_status(result.run_id), ArchiveRunState::preview_completed);
}

TEST_F(PhotoArchiveWorkersTest, NewPreviewRefusesADestinationAndLeavesTheSavedRunAlone) {
    // Leaves a completed preview behind, which each refused attempt below must not replace or
    // alter.
    const auto saved = previewed_run();
    TempDir occupied;
    occupied.write("keep.txt", "mine");
    struct Case {
        const char* name;
        std::optional<fs::path> destination;
        QString message;
    };
    const Case cases[] = {
        {"none given", std::nullopt, QStringLiteral("Choose an archive destination.")},
        {"not empty", occupied.path(),
         QStringLiteral("This folder isn\u2019t empty. Choose an empty folder for a new preview.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = preview(c.destination);
        ASSERT_EQ(record.failed.size(), 1u);
        // The last value is requires_discard: no run was started, so there is nothing to throw
        // away.
        EXPECT_EQ(record.failed.front(), (PreviewFailure{QStringLiteral("preview_destination_invalid"), c.message, false}));
        // No status at all means that the destination is refused before access to Photos is
        // requested.
        EXPECT_TRUE(record.statuses.empty());
        const auto current = store().current_run();
        ASSERT_TRUE(current.has_value());
        EXPECT_EQ(current->run_id, saved);
        EXPECT_EQ(current->status, ArchiveRunState::preview_completed);
    }
}

TEST_F(PhotoArchiveWorkersTest, PreviewFailuresMarkTheRunAndKeepDetailsInTheErrorLog) {
    TempDir empty_folder;
    struct Case {
        const char* name;
        // Called after SetUp, so that its change overrides the working configuration.
        std::function<void()> arrange;
        QString code;
        // Only a part is compared, because the full text is not the concern of this test.
        QString message_part;
        const char* log_context;
    };
    const Case cases[] = {
        {"helper missing",
         [&] { environment.helper_lookup.executable_folder = empty_folder.path(); },
         QStringLiteral("preview_helper_unavailable"), QStringLiteral("is not built"),
         "Photo Archive helper unavailable."},
        {"permission denied",
         [&] {
             library.set_authorization(2);
             library.save();
         },
         QStringLiteral("preview_photos_permission_denied"), QStringLiteral("Photos access is required."),
         "Photos permission was not granted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back the working helper folder and library contents that the case before may have
        // changed.
        SetUp();
        // Removes the database and both logs, so that the state and log checks below see this case
        // alone.
        fs::remove_all(home.data_dir());
        c.arrange();
        const auto record = preview(dest.path());
        ASSERT_EQ(record.failed.size(), 1u);
        EXPECT_EQ(record.failed.front().code, c.code);
        EXPECT_TRUE(record.failed.front().message.contains(c.message_part)) << record.failed.front().message.toStdString();
        // Unlike a refused destination, these failures come after the run was stored, so the
        // person has to discard it.
        EXPECT_TRUE(record.failed.front().requires_discard);
        const auto current = store().current_run();
        ASSERT_TRUE(current.has_value());
        EXPECT_EQ(current->status, ArchiveRunState::preview_failed);
        EXPECT_TRUE(contains(error_log(), c.log_context));
        EXPECT_FALSE(contains(app_log(), c.log_context));
        // A new preview accepts only an empty folder, so the destination is made afresh for the
        // next case.
        fs::remove_all(dest.path());
        fs::create_directory(dest.path());
    }
}

TEST_F(PhotoArchiveWorkersTest, CanceledPreviewResumesToCompletion) {
    // The cancel is sent when the status that begins with "Scanning" appears, after access was
    // granted and before the preview is complete.
    const auto record = preview(dest.path(), "Scanning");
    // The worker's own check or the helper session's, whichever sees the request first.
    ASSERT_EQ(record.canceled.size(), 1u);
    EXPECT_TRUE(record.canceled.front() == QStringLiteral("Preview canceled by user.") ||
                record.canceled.front() == QStringLiteral("PhotoKit request canceled by user."))
        << record.canceled.front().toStdString();
    const auto saved = store().current_run();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->status, ArchiveRunState::preview_canceled);

    // Passing the saved id with the resume flag continues the same run. It must finish under that
    // id with all four files, and its state moves from canceled to completed.
    PhotoArchivePreviewWorker resumed(request(), saved->run_id, true, environment);
    const auto record_resumed = run_preview(resumed);
    ASSERT_EQ(record_resumed.completed.size(), 1u);
    EXPECT_EQ(record_resumed.completed.front().run_id, saved->run_id);
    EXPECT_EQ(record_resumed.completed.front().resource_count, 4);
    EXPECT_EQ(store().run_status(saved->run_id), ArchiveRunState::preview_completed);
}

// What the engine throws before the preview proper still ends in one failure the window can show.
TEST_F(PhotoArchiveWorkersTest, StoreOrOldRunFailuresStillReportOneFailure) {
    TempDir other;
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The first case puts the database below a plain file, where no folder can exist. The second
    // starts an older run and then replaces its destination with a symbolic link, so the new
    // preview fails over the earlier run and not over its own folder.
    const Case cases[] = {
        {"store cannot be opened",
         [&] { environment.places.database_path = other.write("not-a-folder") / "app_state.sqlite"; }},
        {"old destination became a link",
         [&] {
             const auto old_destination = other.mkdir("old");
             store().start_run(QDate(2024, 1, 1), old_destination, RawPolicy::raw_and_jpeg);
             fs::remove_all(old_destination);
             fs::create_directory_symlink(dest.path(), old_destination);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto record = preview(dest.path());
        ASSERT_EQ(record.failed.size(), 1u);
        EXPECT_EQ(record.failed.front(), unexpected_preview_failure());
        EXPECT_TRUE(contains(error_log(), "Photo archive preview failed."));
        // The next case calls store() while arranging, which needs a path that can be opened.
        environment.places.database_path = home.data_dir() / "app_state.sqlite";
    }
}

TEST_F(PhotoArchiveWorkersTest, ArchiveCopiesEveryFileAndLogsTheRun) {
    const auto run_id = previewed_run();
    const auto record = archive(run_id, false);
    ASSERT_EQ(record.completed.size(), 1u);
    // The four verified files are the photo, both parts of the Live Photo and the video. Nothing
    // is reclaimed in copy_only mode, hence the zeros.
    EXPECT_EQ(record.completed.front(), (ArchiveOutcome{run_id, ArchiveMode::copy_only, 4, 0, 0}));
    // A3 was created two minutes after kJune, so it belongs to June 2023, and its content is the
    // text given to add_file.
    EXPECT_EQ(read_file(dest.path() / "2023/June/VID_3.MOV"), "video");
    EXPECT_EQ(record.results.size(), 4u);
    const auto log = app_log();
    EXPECT_TRUE(contains(log, ("Photo archive started run=" + std::to_string(run_id)).c_str()));
    EXPECT_TRUE(contains(log, ("Photo archive completed run=" + std::to_string(run_id)).c_str()));
}

// Only the person's confirmation authorises Recently Deleted; the request's mode alone does not.
TEST_F(PhotoArchiveWorkersTest, ReclaimNeedsTheConfirmationFlag) {
    mode = ArchiveMode::archive_and_reclaim;
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed);
        // Each round previews anew and needs an empty destination. The target is set before
        // previewed_run so that preview and archive use the same folder.
        TempDir fresh;
        target = fresh.path();
        const auto run_id = previewed_run();
        const auto record = archive(run_id, confirmed);
        if (confirmed) {
            ASSERT_EQ(record.completed.size(), 1u);
            // Reclaiming counts assets, not files: the Live Photo has two files but is one item,
            // so four files give 3.
            EXPECT_EQ(record.completed.front().reclaimed_asset_count, 3);
            EXPECT_EQ(store().reclaimed_asset_ids(run_id).size(), 3u);
        } else {
            ASSERT_EQ(record.failed.size(), 1u);
            // Without the confirmation the archive fails with the text used when there is no
            // particular error. It does not quietly turn into a plain copy.
            EXPECT_EQ(record.failed.front(), archive_failure_message(nullptr));
            // Beyond the failure message, the store has to show that no asset was ever handed to
            // Photos for removal.
            EXPECT_TRUE(store().asset_ids_sent_to_photos(run_id).empty());
            EXPECT_TRUE(contains(error_log(), "Photo archive worker failed."));
        }
    }
}

TEST_F(PhotoArchiveWorkersTest, PauseThenResumeFinishesTheArchive) {
    const auto run_id = previewed_run();
    // The third argument cancels at the first result, which leaves an archive that has begun but
    // is not finished.
    const auto paused = archive(run_id, false, true);
    EXPECT_EQ(paused.canceled, std::vector<QString>{QStringLiteral("Archive canceled by user.")});
    EXPECT_EQ(store().run_status(run_id), ArchiveRunState::archive_canceled);
    EXPECT_TRUE(contains(app_log(), ("Photo archive canceled run=" + std::to_string(run_id)).c_str()));
    const auto resumed = archive(run_id, false);
    ASSERT_EQ(resumed.completed.size(), 1u);
    // The total covers the whole run, including what was copied before the pause, and not just the
    // files of the second pass.
    EXPECT_EQ(resumed.completed.front().verified_resource_count, 4);
}

TEST_F(PhotoArchiveWorkersTest, ArchiveWithoutTheHelperFailsAndLeavesTheRunAsPreviewed) {
    const auto run_id = previewed_run();
    // The temporary folder is gone at the end of this statement, so the lookup is left with a path
    // that holds no helper.
    environment.helper_lookup.executable_folder = TempDir().path();
    const auto record = archive(run_id, false);
    ASSERT_EQ(record.failed.size(), 1u);
    EXPECT_TRUE(record.failed.front().contains(QStringLiteral("is not built")));
    // The failure comes before the run enters an archive state, so the preview stays valid and the
    // archive can be started again.
    EXPECT_EQ(store().run_status(run_id), ArchiveRunState::preview_completed);
    EXPECT_TRUE(contains(error_log(), "Photo Archive helper unavailable."));
}

} // namespace
} // namespace quillmere::photo_archive

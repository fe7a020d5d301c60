/*
 * Drives complete preview and sync runs between local folders and fake Dropbox and Google Drive
 * servers, then judges them by the files on both sides, the log, the progress details and the
 * requests the fakes received. A typical test seeds both sides, builds a job in which std::nullopt
 * stands for the local side, previews it, and syncs with the run id that authorizing the preview
 * returned. Hooks on the fake transports, or wrapped progress and stream callbacks, change the
 * world at a chosen moment between those steps. The fixture owns the servers, the folders and
 * recorder_, so loops over several cases reset folders or use new names and recorders. Two tests
 * go below whole runs and call the error mapping or the single-file transfer directly.
 */
#include "cloud_fixture.h"

#include "base/paths.h"
#include "folder_sync/engine/scan/own_temporaries.h"

#include "support/folder_swap_racer.h"
#include "support/temp_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace quillmere::folder_sync::cloud::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using quillmere::testing::read_file;

// Files added to the fake Dropbox without a time compare as unchanged with a local file of the
// same content that carries this time. Tests that need a pair in sync write their local files with
// it.
const std::int64_t DROPBOX_TIME = epoch_of(QStringLiteral("2024-01-31T08:05:09Z"));
// This is 2022-04-15T05:20:00Z, well away from DROPBOX_TIME, so a local file written with it does
// not match a fake Dropbox file by chance.
constexpr std::int64_t SOURCE_TIME = 1'650'000'000;

// The part may sit anywhere in the text; it does not have to fill a line or start one.
bool has_line(const QString& text, const QString& part) { return text.contains(part); }

// What a preview of the same pair says right after a sync: nothing left to copy.
void expect_nothing_left_to_copy(const PreviewResult& after) {
    // Target-only files are left out on purpose: a run without mirror mode keeps them, and they
    // are not something to copy.
    EXPECT_THAT(after.source_only, IsEmpty());
    EXPECT_THAT(after.changed, IsEmpty());
}

// Files the run left in the output folder, besides its reports.
std::vector<std::string> output_leftovers(const fs::path& output) {
    std::vector<std::string> out;
    for (const auto& name : files_below(output)) {
        // Names are compared as paths relative to the output folder, so a report name inside a
        // subfolder would still count as a leftover.
        if (name != "diff_files.txt" && name != "folder_sync.log") out.push_back(name);
    }
    return out;
}

std::vector<std::string> names_of(const std::vector<quillmere::testing::FakeDriveItem>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    // Sorting frees the expectations from the order in which the fake returns a folder's children,
    // which parallel uploads can change.
    std::sort(names.begin(), names.end());
    return names;
}

using CloudSync = CloudSyncTest;

TEST_F(CloudSync, LocalToDropboxUploadsNewAndChangedFilesWithTheirTimes) {
    // The three files get three different times and cover the cases of a new file at the top, a
    // new file below folders the target lacks, and a file whose remote copy differs.
    write_local(source_dir() / "a.txt", "alpha", SOURCE_TIME);
    write_local(source_dir() / "docs" / "deep" / "b.txt", "bravo", SOURCE_TIME + 7);
    write_local(source_dir() / "changed.txt", "new content", SOURCE_TIME + 9);
    dropbox().add_file("/Backup/changed.txt", "old");
    const auto job = config(std::nullopt, dropbox_location("/Backup"));

    EXPECT_EQ(preview_and_sync(job), 0);

    EXPECT_EQ(dropbox().item("/Backup/a.txt")->content, "alpha");
    EXPECT_EQ(dropbox().item("/Backup/docs/deep/b.txt")->content, "bravo");
    EXPECT_EQ(dropbox().item("/Backup/changed.txt")->content, "new content");
    // The uploaded times are not read from the fake. A new preview that finds neither missing nor
    // changed files shows that what was stored matches the source as the comparison sees it.
    expect_nothing_left_to_copy(preview(job));
    EXPECT_TRUE(recorder_.has_event(QStringLiteral("Sync complete")));
    const QString text = recorder_.text();
    EXPECT_TRUE(has_line(text, "Provider-backed sync complete."));
    // Source-only files first, then the changed ones, each in path order.
    const auto first = text.indexOf("Syncing [1/3]: a.txt");
    const auto second = text.indexOf("Syncing [2/3]: docs/deep/b.txt");
    // In one list sorted by path, changed.txt would come before docs/deep/b.txt. Its place at 3 of
    // 3 is what shows that the two groups are handled one after the other.
    const auto third = text.indexOf("Syncing [3/3]: changed.txt");
    // indexOf gives -1 for text that is absent, so requiring first to be at least 0 and each later
    // position to be greater also proves that all three lines were logged.
    EXPECT_TRUE(first >= 0 && second > first && third > second) << text.toStdString();
    // ElementsAre pins the whole sequence: two updates while the count is still 0 and then one for
    // each finished file. An extra, missing or reordered update fails the test.
    EXPECT_THAT(recorder_.details(LABEL_SYNC_IN_PROGRESS),
                ElementsAre("Preparing remote file operations 0/3", "3 files queued 0/3", "1 of 3 files 1/3",
                            "2 of 3 files 2/3", "3 of 3 files 3/3"));
    EXPECT_THAT(output_leftovers(output_dir()), IsEmpty());
}

TEST_F(CloudSync, DropboxToLocalDownloadsIntoNewFoldersWithTheSourcesWholeSecondTime) {
    dropbox().add_file("/Share/x.txt", "x content", "2023-05-06T07:08:09Z");
    // One second later than x.txt, so a run that gave both files the same time, or cut times to
    // something coarser than a second, would be caught below.
    dropbox().add_file("/Share/deep/er/y.txt", "y content", "2023-05-06T07:08:10Z");
    // This makes x.txt a changed file, while deep/er/y.txt is source-only and needs two folders
    // that do not exist yet. One run therefore covers both replacing and creating.
    write_local(target_dir() / "x.txt", "old", SOURCE_TIME);
    const auto job = config(dropbox_location("/Share"), std::nullopt);

    EXPECT_EQ(preview_and_sync(job), 0);

    EXPECT_THAT(files_below(target_dir()), ElementsAre("deep/er/y.txt", "x.txt"));
    EXPECT_EQ(read_file(target_dir() / "x.txt"), "x content");
    EXPECT_EQ(read_file(target_dir() / "deep" / "er" / "y.txt"), "y content");
    EXPECT_EQ(mtime_of(target_dir() / "x.txt"), epoch_of("2023-05-06T07:08:09Z"));
    EXPECT_EQ(mtime_of(target_dir() / "deep" / "er" / "y.txt"), epoch_of("2023-05-06T07:08:10Z"));
    const auto after = preview(job);
    expect_nothing_left_to_copy(after);
    // Both downloads must compare as unchanged, which also rules out that the lists above are
    // empty because the files were not seen at all.
    EXPECT_EQ(after.unchanged_count, 2);
    EXPECT_THAT(output_leftovers(output_dir()), IsEmpty());
}

TEST_F(CloudSync, ADownloadCutShortLeavesNothingThatTheNextMirrorSyncTakesForATargetFile) {
    dropbox().add_file("/Share/deep/y.txt", "y content", "2023-05-06T07:08:10Z");
    // What a download killed mid-way leaves beside its target, under the token its run recorded.
    const auto killed = OwnTemporaries::record(db_path(), target_dir());
    killed->left_behind();
    // The name comes from the recorded run, so the file can be recognized as that run's own. A
    // file that merely looks like a temporary is kept, as a later test with such cloud names
    // shows.
    const fs::path stale = write_local(target_dir() / "deep" / killed->name_for("y.txt"), "half", SOURCE_TIME);
    // Mirror mode makes the test strict: any file present only in the target is a candidate for
    // deletion, and the half download is one until the cleanup takes it away.
    const auto job = config(dropbox_location("/Share"), std::nullopt, {.mirror = true});

    // The preview shows it as it is; the sync removes it before anything else, so nothing is deleted for it.
    EXPECT_EQ(texts(preview(job).target_only), std::vector<std::string>{"deep/" + stale.filename().string()});
    EXPECT_EQ(preview_and_sync(job), 0);

    EXPECT_THAT(files_below(target_dir()), ElementsAre("deep/y.txt"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(has_line(recorder_.text(), "Removed 1 temporary file left by an interrupted copy."));
}

TEST_F(CloudSync, ParallelUploadsToDriveCreateEachNewFolderOnce) {
    const QString up = drive_folder("Up");
    // Three files share a/b and a fourth needs a, so with four workers several uploads can want
    // the same missing folder at the same moment.
    for (const char* name : {"a/b/1.txt", "a/b/2.txt", "a/b/3.txt", "a/4.txt", "c/5.txt", "top.txt"})
        write_local(source_dir() / name, std::string("content of ") + name, SOURCE_TIME);
    const auto job = config(std::nullopt, drive_location(up), {.transfer_workers = 4});

    EXPECT_EQ(preview_and_sync(job), 0);

    // Drive allows several folders with the same name under one parent, so a race would not raise
    // an error but leave a second a or b. Counting the creations is what exposes it.
    EXPECT_THAT(drive_folder_creations(), ElementsAre("a", "b", "c"));
    const auto top = google().children(up.toStdString());
    EXPECT_THAT(names_of(top), ElementsAre("a", "c", "top.txt"));
    // A name that is not found yields an item with empty fields instead of dereferencing end(), so
    // a missing folder shows up as a failed expectation.
    auto child = [&](const std::vector<quillmere::testing::FakeDriveItem>& items, const std::string& name) {
        const auto found = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.name == name; });
        return found == items.end() ? quillmere::testing::FakeDriveItem{} : *found;
    };
    const auto a = google().children(child(top, "a").id);
    EXPECT_THAT(names_of(a), ElementsAre("4.txt", "b"));
    const auto b = google().children(child(a, "b").id);
    EXPECT_THAT(names_of(b), ElementsAre("1.txt", "2.txt", "3.txt"));
    EXPECT_EQ(child(b, "2.txt").content, "content of a/b/2.txt");
    expect_nothing_left_to_copy(preview(job));
    // Just the final count is required here, not the whole sequence as in the Dropbox upload test,
    // because this test is about folders and not about progress.
    EXPECT_THAT(recorder_.details(LABEL_SYNC_IN_PROGRESS), Contains("6 of 6 files 6/6"));
}

TEST_F(CloudSync, UploadsIntoAccountRootsAndSharedDrivesLandInTheirFoldersAndFindThemAgain) {
    struct Case {
        const char* name;
        // The target is a function so that its setup runs when the loop reaches the case. It has
        // to be called before docs, which looks into what it set up.
        std::function<storage::StorageLocation()> target;
        // The contents of the uploaded folder docs, by name; empty when there is not exactly one docs folder.
        std::function<std::map<std::string, std::string>()> docs;
    };
    // Each value joins the content and the drive id, so one map comparison checks both. A file in
    // the shared drive gives "x bytes|0Ateam", and one in My Drive gives "x bytes|".
    auto drive_docs = [this](const std::string& parent) {
        std::map<std::string, std::string> out;
        const auto top = google().children(parent);
        // If the second run made its own docs folder instead of finding the first, top holds two
        // items and the empty map fails the comparison.
        if (top.size() != 1 || top[0].name != "docs") return out;
        for (const auto& item : google().children(top[0].id)) out[item.name] = item.content + "|" + item.drive_id.value_or("");
        return out;
    };
    const std::vector<Case> cases = {
        {"whole_dropbox", [this] { dropbox(); return dropbox_location("root"); },
         [this] {
             // Dropbox is addressed by path, so the files are looked up directly. The trailing bar
             // with nothing after it gives the values the same shape as those of a Drive file
             // without a drive id.
             std::map<std::string, std::string> out;
             for (const char* name : {"x.txt", "y.txt"}) {
                 if (const auto item = dropbox().item(std::string("/docs/") + name)) out[name] = item->content + "|";
             }
             return out;
         }},
        {"my_drive", [this] { google(); return drive_location("root"); }, [=] { return drive_docs("root"); }},
        {"shared_drive",
         [this] {
             google().add_shared_drive("0Ateam", "Team");
             // The folder hangs directly below the shared drive, whose id serves as its parent,
             // and the location is then given both the folder's id and the drive's id.
             google().add_item({.id = "dshared1", .name = "Team folder", .mime_type = "application/vnd.google-apps.folder",
                                .parents = {"0Ateam"}, .drive_id = "0Ateam"});
             return drive_location("dshared1", QStringLiteral("0Ateam"));
         },
         [=] { return drive_docs("dshared1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, y.txt from the case before would already be uploaded by the first run, and
        // the second run would no longer have a new file to place in an existing folder.
        fs::remove_all(source_dir());
        write_local(source_dir() / "docs" / "x.txt", "x bytes", SOURCE_TIME);
        const auto job = config(std::nullopt, c.target());
        auto error = thrown_by([&] { preview_and_sync(job); });
        // A failed assertion leaves the whole test, so the cases after it do not run either.
        ASSERT_TRUE(error.none()) << error.message().toStdString();
        // A second run puts its file into the folder the first one made.
        write_local(source_dir() / "docs" / "y.txt", "y bytes", SOURCE_TIME);
        // The job is the same but gets a new preview, since y.txt was not part of the one that
        // authorized the first run.
        error = thrown_by([&] { preview_and_sync(job); });
        ASSERT_TRUE(error.none()) << error.message().toStdString();

        const std::string drive = QString(c.name) == "shared_drive" ? "0Ateam" : "";
        EXPECT_EQ(c.docs(), (std::map<std::string, std::string>{{"x.txt", "x bytes|" + drive}, {"y.txt", "y bytes|" + drive}}));
    }
}

TEST_F(CloudSync, AChangedDriveFileIsReplacedInPlace) {
    const QString folder = drive_folder("Docs");
    const QString existing = drive_file(folder, "report.txt", "old");
    write_local(source_dir() / "report.txt", "the new report", SOURCE_TIME);
    const auto job = config(std::nullopt, drive_location(folder));

    EXPECT_EQ(preview_and_sync(job), 0);

    const auto children = google().children(folder.toStdString());
    ASSERT_EQ(children.size(), 1u);
    // The same id means that the content was written into the existing item. Trashing the old file
    // and creating another would also leave one child, but with a different id.
    EXPECT_EQ(children[0].id, existing.toStdString());
    EXPECT_EQ(children[0].content, "the new report");
    // Creating a file goes through POST on this path, so an empty list shows that no second
    // report.txt was started, not even one that was cleaned up later.
    EXPECT_EQ(google().uploads().requests_to("POST", "/upload/drive/v3/files").size(), 0u);
    expect_nothing_left_to_copy(preview(job));
}

TEST_F(CloudSync, MirrorModeTrashesRemoteTargetOnlyFilesAndReportsTheCleanup) {
    struct Case {
        const char* provider;
        std::function<storage::StorageLocation()> make_target;
        std::function<bool(const std::string&)> present;  // by relative path
    };
    // These two are captured by reference: make_target fills them for the Drive case and present
    // reads them, so make_target has to run first.
    std::map<std::string, QString> drive_ids;
    QString drive_root;
    const std::vector<Case> cases = {
        {"dropbox",
         [&] {
             dropbox().add_file("/M/extra.txt", "e");
             dropbox().add_file("/M/sub/extra2.txt", "e");
             return dropbox_location("/M");
         },
         [&](const std::string& path) { return dropbox().item("/M/" + path).has_value(); }},
        {"google_drive",
         [&] {
             drive_root = drive_folder("M");
             drive_ids["extra.txt"] = drive_file(drive_root, "extra.txt", "e");
             drive_ids["sub/extra2.txt"] = drive_file(drive_folder("sub", drive_root.toStdString()), "extra2.txt", "e");
             return drive_location(drive_root);
         },
         [&](const std::string& path) { return !google().item(drive_ids[path].toStdString())->trashed; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        const auto target = c.make_target();

        // Without mirror mode target-only files are no work at all.
        Recorder plain;
        const auto copy_only = config(std::nullopt, target);
        EXPECT_EQ(sync(copy_only, authorize(copy_only, preview(copy_only)), {.recorder = &plain}), 0);
        EXPECT_TRUE(plain.has_event(QStringLiteral("Source and target are already in sync. Nothing to sync.")));
        // The copy-only run must leave both files in place, which also guarantees that the mirror
        // run after it has two files to remove.
        EXPECT_TRUE(c.present("extra.txt") && c.present("sub/extra2.txt"));

        Recorder mirrored;
        const auto mirror = config(std::nullopt, target, {.mirror = true});
        EXPECT_EQ(sync(mirror, authorize(mirror, preview(mirror)), {.recorder = &mirrored}), 0);

        EXPECT_FALSE(c.present("extra.txt"));
        EXPECT_FALSE(c.present("sub/extra2.txt"));
        EXPECT_THAT(mirrored.details(LABEL_DELETING_TARGET_ONLY),
                    ElementsAre("Preparing remote cleanup 0/2", "2 files queued 0/2", "1 of 2 files 1/2",
                                "2 of 2 files 2/2"));
        // With nothing to transfer the phase still reports once, and its total is shown as 1
        // although no file is queued.
        EXPECT_THAT(mirrored.details(LABEL_SYNC_IN_PROGRESS), ElementsAre("0 files queued 0/1"));
        EXPECT_THAT(mirrored.details(LABEL_TARGET_CLEANUP_COMPLETE), IsEmpty());
        EXPECT_TRUE(mirrored.has_event(QStringLiteral("Sync complete")));
    }
}

TEST_F(CloudSync, DeletingLocalTargetOnlyFilesRemovesTheFoldersTheyEmptyButNeverTheRoot) {
    dropbox().add_file("/S/keep/k.txt", "k");
    // Same content and the matching time make this file unchanged, so it is neither copied nor
    // deleted and keeps its folder from becoming empty.
    write_local(target_dir() / "keep" / "k.txt", "k", DROPBOX_TIME);
    write_local(target_dir() / "keep" / "gone.txt", "g", DROPBOX_TIME);
    // Deleting this file empties b, and removing b empties a. That a is gone afterwards shows that
    // the cleanup climbs upward and does not stop at the direct parent.
    write_local(target_dir() / "a" / "b" / "only.txt", "o", DROPBOX_TIME);
    write_local(target_dir() / "top.txt", "t", DROPBOX_TIME);
    const auto job = config(dropbox_location("/S"), std::nullopt, {.mirror = true});

    EXPECT_EQ(preview_and_sync(job), 0);

    EXPECT_THAT(files_below(target_dir()), ElementsAre("keep/k.txt"));
    EXPECT_FALSE(fs::exists(target_dir() / "a"));
    EXPECT_TRUE(fs::is_directory(target_dir() / "keep"));

    // The last file of the target goes; the target folder stays.
    dropbox().add_folder("/Empty");
    // The same target is now mirrored from an empty folder, which turns keep/k.txt into a
    // target-only file. Removing it empties keep and then the target itself, where the climb has
    // to stop.
    const auto emptying = config(dropbox_location("/Empty"), std::nullopt, {.mirror = true});
    EXPECT_EQ(preview_and_sync(emptying), 0);
    EXPECT_THAT(files_below(target_dir()), IsEmpty());
    EXPECT_TRUE(fs::is_directory(target_dir()));
}

TEST_F(CloudSync, APairAlreadyInSyncEndsWithoutASecondListing) {
    write_local(source_dir() / "same.txt", "same", DROPBOX_TIME);
    dropbox().add_file("/Same/same.txt", "same");
    const auto job = config(std::nullopt, dropbox_location("/Same"));
    const auto run_id = authorize(job, preview(job));
    // Counted after the preview, so that the difference below belongs to the sync alone.
    const auto listings_before = dropbox().api().requests_to("POST", "/2/files/list_folder").size();

    EXPECT_EQ(sync(job, run_id), 0);

    // The sync lists the remote side once more to compare it with the authorized preview. Finding
    // no work, it ends there; the further listing that transfers rely on would make this plus 2.
    EXPECT_EQ(dropbox().api().requests_to("POST", "/2/files/list_folder").size(), listings_before + 1);
    EXPECT_TRUE(recorder_.has_event(QStringLiteral("Source and target are already in sync. Nothing to sync.")));
    EXPECT_FALSE(recorder_.has_event(QStringLiteral("Sync complete")));
    EXPECT_FALSE(recorder_.text().contains("Provider-backed sync complete."));
    // File contents travel over the content server, so no request there means that nothing was
    // uploaded or downloaded.
    EXPECT_TRUE(dropbox().content().requests().empty());
}

TEST_F(CloudSync, AStalePreviewTransfersNothing) {
    write_local(source_dir() / "a.txt", "a", SOURCE_TIME);
    dropbox().add_file("/Backup/old.txt", "o");
    const auto job = config(std::nullopt, dropbox_location("/Backup"), {.mirror = true});
    const auto run_id = authorize(job, preview(job));
    // The file arrives after the preview was authorized. In mirror mode it would count as
    // target-only, and the sync would delete something that the preview did not show.
    dropbox().add_file("/Backup/arrived-later.txt", "l");

    const auto error = thrown_by([&] { sync(job, run_id); });

    EXPECT_EQ(error.code(), QStringLiteral("provider_preview_stale")) << error.message().toStdString();
    EXPECT_EQ(error.message(), QStringLiteral("Preview is out of date. Run Preview again before syncing."));
    // The refusal has to come before any work: no upload has started, no deletion was sent, and
    // old.txt, which the preview did list for removal, is still there.
    EXPECT_TRUE(dropbox().content().requests().empty());
    EXPECT_TRUE(dropbox().api().requests_to("POST", "/2/files/delete_v2").empty());
    EXPECT_TRUE(dropbox().item("/Backup/old.txt").has_value());
}

TEST_F(CloudSync, ACancelSeenByTheClientMidUploadEndsTheRunAsCanceled) {
    write_local(source_dir() / "1.txt", "one", SOURCE_TIME);
    write_local(source_dir() / "2.txt", "two", SOURCE_TIME);
    dropbox().add_folder("/Backup");
    const auto job = config(std::nullopt, dropbox_location("/Backup"));
    const auto run_id = authorize(job, preview(job));
    // The transport hook and the cancel callback both hold the flag, so shared ownership keeps it
    // alive as long as either exists. It is atomic because the two may be called from different
    // threads.
    auto canceled = std::make_shared<std::atomic<bool>>(false);
    // The cancel comes while the first upload is under way, so that the client is the one to see it.
    dropbox_transport().set_after([canceled](const storage::net::HttpRequest& request, const storage::net::HttpResponse&) {
        if (request.url.find("/2/files/upload_session/start") != std::string::npos) canceled->store(true);
    });

    const auto error = thrown_by([&] { sync(job, run_id, {.should_cancel = [canceled] { return canceled->load(); }}); });

    ASSERT_TRUE(error.is_canceled()) << error.message().toStdString();
    EXPECT_EQ(error.message(), QStringLiteral("Sync canceled by user."));
    EXPECT_EQ(error.code(), QStringLiteral("sync_cancelled"));
    // The run reports its own cancel code and keeps the storage error as the cause. The code of
    // that cause is what proves that the client noticed the cancel, not a check between two files.
    const auto cause = error.storage_cause();
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(cause->code(), QStringLiteral("storage_operation_canceled"));
    EXPECT_FALSE(dropbox().item("/Backup/1.txt").has_value());
    EXPECT_FALSE(dropbox().item("/Backup/2.txt").has_value());
    // One session start means that 2.txt was not begun after the cancel.
    EXPECT_EQ(dropbox().content().requests_to("POST", "/2/files/upload_session/start").size(), 1u);
    EXPECT_FALSE(recorder_.has_event(QStringLiteral("Sync complete")));
}

TEST_F(CloudSync, ASourceFileGoneBetweenTheTwoListingsFailsTheRun) {
    write_local(source_dir() / "a.txt", "a", SOURCE_TIME);
    write_local(source_dir() / "b.txt", "b", SOURCE_TIME);
    dropbox().add_folder("/Backup");
    const auto job = config(std::nullopt, dropbox_location("/Backup"));
    const auto run_id = authorize(job, preview(job));
    Recorder recorder;
    // The recorder's own callback is kept and called at the end of the wrapper, so the run is
    // still recorded in full.
    auto forward = recorder.progress();
    // The start progress comes after the fresh preview and before the listing the transfers use.
    auto progress = [&, forward](const ProgressUpdate& update) {
        // The file is removed inside the callback, before the run goes on. The fresh preview has
        // then accepted a.txt, but the following listing no longer finds it. The trigger is the
        // exact detail text, so rewording that progress message means changing it here too.
        if (update.progress.detail == QLatin1String("Preparing remote file operations")) fs::remove(source_dir() / "a.txt");
        forward(update);
    };

    const auto error = thrown_by([&] {
        // The run is started directly and not through the fixture's sync, so that the wrapped
        // progress callback can be passed in.
        folder_sync::run_provider_sync(job, {.stream = recorder.stream(), .db_path = db_path(),
                                             .authorized_preview = run_id, .progress = progress,
                                             .activity = recorder.activity(),
                                             .log_file = RunLogFile::at(root_.path() / "sync.log"),
                                             .providers = providers()});
    });

    EXPECT_EQ(error.code(), QStringLiteral("provider_source_missing")) << error.message().toStdString();
    EXPECT_FALSE(recorder.has_event(QStringLiteral("Sync complete")));
    EXPECT_FALSE(dropbox().item("/Backup/a.txt").has_value());
}

TEST_F(CloudSync, ANameThatDiffersOnlyInCaseOnDropboxIsOneFileToUpdateNotOneToRemove) {
    // Dropbox paths ignore case: uploading Report.txt writes over report.txt, so mirror mode must not then
    // remove report.txt as target-only.
    write_local(source_dir() / "Report.txt", "the source's report", SOURCE_TIME);
    dropbox().add_file("/Backup/report.txt", "an old report");
    const auto job = config(std::nullopt, dropbox_location("/Backup"), {.mirror = true});

    const auto before = preview(job);
    // The pair is listed under the source's spelling and as changed. Had the names been compared
    // with their case, Report.txt would be source-only and report.txt target-only.
    EXPECT_THAT(texts(before.changed), ElementsAre("Report.txt"));
    EXPECT_THAT(before.source_only, IsEmpty());
    EXPECT_THAT(before.target_only, IsEmpty());

    EXPECT_EQ(preview_and_sync(job), 0);
    const auto item = dropbox().item("/Backup/Report.txt");
    ASSERT_TRUE(item.has_value()) << "the mirror sync completed but the target no longer holds the file";
    EXPECT_EQ(item->content, "the source's report");
    // The second preview must pair the two names again, otherwise every later run would upload the
    // file anew.
    expect_nothing_left_to_copy(preview(job));
}

TEST_F(CloudSync, SourceFilesThatDropboxCannotKeepApartRefuseThePreview) {
    // The names differ only in case, which takes a local file system that keeps A.txt and a.txt
    // apart.
    write_local(source_dir() / "notes" / "A.txt", "upper", SOURCE_TIME);
    write_local(source_dir() / "notes" / "a.txt", "lower", SOURCE_TIME);
    dropbox().add_folder("/Backup");
    const auto job = config(std::nullopt, dropbox_location("/Backup"));

    // The preview itself has to throw, before a run could be authorized: the second upload would
    // overwrite the first, and one of the two files would be lost.
    const auto error = thrown_by([&] { preview(job); });

    EXPECT_EQ(error.code(), "dropbox_duplicate_name_ambiguity");
    EXPECT_EQ(error.stage(), "preview");
    // Both paths must be in the message, because the user has to know which two files to rename.
    EXPECT_TRUE(error.message().contains("notes/A.txt") && error.message().contains("notes/a.txt"))
        << error.message().toStdString();
}

// Drive's reply to an upload that does not fit the account.
storage::net::HttpResponse quota_exceeded_reply() {
    // Drive uses status 403 for several different conditions, so the reason inside the body is
    // what tells a full account from, for example, a rate limit.
    storage::net::HttpResponse reply{.status = 403, .body = R"({"error": {"code": 403, "message": "The user's Drive storage quota has been exceeded.", "errors": [{"reason": "storageQuotaExceeded", "message": "The user's Drive storage quota has been exceeded."}]}})"};
    reply.headers.add("Content-Type", "application/json");
    return reply;
}

// Tells whether a request uploads the file with the given name. Drive's upload address does not
// contain the name, so it is looked for in the body, with its quotes, so that "01.txt" does not
// match a longer name ending the same way. A body that is not held as bytes gives a null pointer
// and counts as no match.
bool is_upload_of(const storage::net::HttpRequest& request, const std::string& name) {
    if (request.url.find("/upload/drive/v3/files") == std::string::npos) return false;
    if (request.method != "POST" && request.method != "PATCH") return false;
    const std::string* body = request.body.as_bytes();
    return body && body->find("\"" + name + "\"") != std::string::npos;
}

TEST_F(CloudSync, AFailedUploadAmongParallelTransfersStopsTheRunWithItsCode) {
    const QString folder = drive_folder("Up");
    const QString target_only = drive_file(folder, "target-only.txt", "t");
    for (int i = 1; i <= 12; ++i) {
        // The leading zero makes path order equal to number order, 09.txt before 10.txt. So 01.txt
        // is among the first uploads and 12.txt is the last in the queue.
        const std::string name = (i < 10 ? "0" : "") + std::to_string(i) + ".txt";
        write_local(source_dir() / name, "content " + std::to_string(i), SOURCE_TIME);
    }
    const auto job = config(std::nullopt, drive_location(folder), {.mirror = true, .transfer_workers = 4});
    const auto run_id = authorize(job, preview(job));

    // 01.txt fails at once; the uploads running beside it are held until the run has logged that failure, by
    // which time it has stopped every job not yet started, so that none of their threads takes a queued file.
    google_transport().set_before([this](const storage::net::HttpRequest& request)
                                      -> std::optional<storage::net::HttpResponse> {
        if (request.url.find("/upload/drive/v3/files") == std::string::npos) return std::nullopt;
        if (is_upload_of(request, "01.txt")) return quota_exceeded_reply();
        // The expectation is part of the wait: if the failure is not logged in time, the test
        // fails here instead of letting the held uploads go on unnoticed.
        EXPECT_TRUE(recorder_.wait_for_text(QStringLiteral("Provider sync file transfer failed: path=01.txt")));
        return std::nullopt;
    });

    const auto error = thrown_by([&] { sync(job, run_id); });

    ASSERT_NE(error.storage_error(), nullptr) << error.message().toStdString();
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_storage_quota_exceeded"));
    // With four workers, at most the four uploads already taken can have started. A fifth would
    // mean that a worker took another file after the failure.
    EXPECT_LE(drive_upload_starts(), 4u);
    // A failed transfer phase must not be followed by the mirror deletions, so the target-only
    // file is not in the trash.
    EXPECT_FALSE(google().item(target_only.toStdString())->trashed);
    // The last file of the queue stands for those not yet started when the run was stopped.
    EXPECT_THAT(names_of(google().children(folder.toStdString())), Not(Contains("12.txt")));
    EXPECT_TRUE(recorder_.text().contains(
        QStringLiteral("Provider sync file transfer failed: path=01.txt source=local:") +
        base::to_qstring(source_dir())))
        << recorder_.text().toStdString();
    EXPECT_FALSE(recorder_.has_event(QStringLiteral("Sync complete")));
}

TEST_F(CloudSync, ACloudToCloudTransferLeavesNoTemporaryFile) {
    dropbox();
    google();  // the fakes' certificates are made in the temporary folder of the first server's time
    // Temporary files now go to a folder that belongs to this test alone, so the check at the end
    // of the loop sees any that remain and nothing from other programs.
    env_.set("TMPDIR", (root_.path() / "tmp").string());
    fs::create_directories(root_.path() / "tmp");
    struct Case {
        const char* name;
        bool upload_fails;
    };
    // Each case has its own source path and target folder, so the file uploaded by the first
    // cannot make the second look already in sync.
    for (const Case c : {Case{"upload_succeeds", false}, Case{"upload_fails", true}}) {
        SCOPED_TRACE(c.name);
        const std::string source_path = std::string("/From-") + c.name;
        dropbox().add_file(source_path + "/x.txt", "cloud bytes", "2023-05-06T07:08:09Z");
        const QString target = drive_folder(std::string("To-") + c.name);
        // Each round sets the hook anew. With fails false it lets every request through, so the
        // successful case needs no reset.
        google_transport().set_before([fails = c.upload_fails](const storage::net::HttpRequest& request)
                                          -> std::optional<storage::net::HttpResponse> {
            if (fails && request.url.find("/upload/drive/v3/files") != std::string::npos) return quota_exceeded_reply();
            return std::nullopt;
        });
        const auto job = config(dropbox_location(QString::fromStdString(source_path)), drive_location(target));

        const auto error = thrown_by([&] { preview_and_sync(job); });

        if (c.upload_fails) {
            EXPECT_EQ(error.code(), QStringLiteral("google_drive_storage_quota_exceeded")) << error.message().toStdString();
        } else {
            EXPECT_TRUE(error.none()) << error.message().toStdString();
            const auto children = google().children(target.toStdString());
            ASSERT_EQ(children.size(), 1u);
            EXPECT_EQ(children[0].content, "cloud bytes");
            // The source's time has to survive both hops, from Dropbox to the local temporary file
            // and on to Drive.
            EXPECT_EQ(children[0].modified_time.value_or(""), "2023-05-06T07:08:09Z");
        }
        // These two checks stand outside the branch because the failed upload has to clean up just
        // as the successful one does.
        EXPECT_THAT(output_leftovers(output_dir()), IsEmpty());
        EXPECT_THAT(files_below(root_.path() / "tmp"), IsEmpty());
    }
}

// --- local errors

TEST(LocalSyncErrors, EachFileSystemConditionGetsItsCodeStageAndMessages) {
    // The action is inserted into each message after "could not", so it has to be a verb phrase
    // without a capital or a full stop.
    const QString action = QStringLiteral("move the downloaded file into the target folder");
    struct Case {
        int error_number;
        const char* code;
        const char* stage;
        QString message;
        QString safe_message;
    };
    const QString missing = "Quillmere could not " + action + " because a local file or folder was no longer available.";
    const QString missing_safe = "Quillmere could not " + action +
                                 " because a local source or target item changed or disappeared during sync. Run "
                                 "Preview again before trying the sync.";
    const QString denied = "Quillmere could not " + action + " because the local filesystem denied access.";
    // The denied case extends its short message with advice, while the other three replace the
    // ending after the action with a longer explanation.
    const QString denied_safe = denied + " Check local file permissions and folder access, then rerun Preview and try again.";
    const QString full = "Quillmere could not " + action + " because the destination disk is full.";
    const QString full_safe = "Quillmere could not " + action +
                              " because the destination disk ran out of space. Free up disk space, then rerun "
                              "Preview and try again.";
    const QString other = "Quillmere could not " + action + " because the local filesystem returned an error.";
    // This is the one message that quotes the system's own text for the error number, here the one
    // for EIO. The "rename failed" given to the exception does not appear in it.
    const QString other_safe = "Quillmere could not " + action +
                               ". The local filesystem reported: Input/output error. Check the target folder, output "
                               "folder, and available disk space, then try again.";
    // Three error numbers share the permission code. ENOENT alone changes the stage: the caller
    // passes "write", but a vanished file is reported as stale_local_state. EIO stands for
    // whatever has no code of its own.
    const std::vector<Case> cases = {
        {ENOENT, "sync_local_file_missing", "stale_local_state", missing, missing_safe},
        {EACCES, "sync_local_permission_denied", "write", denied, denied_safe},
        {EPERM, "sync_local_permission_denied", "write", denied, denied_safe},
        {EROFS, "sync_local_permission_denied", "write", denied, denied_safe},
        {ENOSPC, "sync_local_disk_full", "write", full, full_safe},
        {EIO, "sync_local_io_error", "write", other, other_safe},
    };
    for (const auto& c : cases) {
        const std::system_error raised(c.error_number, std::generic_category(), "rename failed");
        const auto error = thrown_by([&] { raise_local_sync_error(raised, action, QStringLiteral("write")); });
        ASSERT_NE(error.sync_error(), nullptr) << c.code;
        EXPECT_EQ(error.message(), c.message) << c.code;
        // The details are compared as a whole, so a wrong field fails the case even when the code
        // and the stage are right.
        EXPECT_EQ(*error.sync_error()->failure_details(),
                  (SyncFailureDetails{.error_code = c.code,
                                      .error_stage = c.stage,
                                      .backend = "builtin",
                                      .is_retryable = false,
                                      .user_action_context = "sync_running",
                                      .safe_message = c.safe_message}))
            << c.code;
    }
}

TEST_F(CloudSync, AFileInThePlaceOfATargetFolderStopsTheRunBeforeAnythingElse) {
    dropbox().add_file("/S/a/x.txt", "x");
    dropbox().add_file("/S/z.txt", "z");
    // The target has a file named a, but a/x.txt needs a folder there. The file is also
    // target-only in mirror mode, so deleting before transferring would clear the way and hide the
    // conflict.
    write_local(target_dir() / "a", "a file where a folder must go", SOURCE_TIME);
    const auto job = config(dropbox_location("/S"), std::nullopt, {.mirror = true});

    const auto error = thrown_by([&] { preview_and_sync(job); });

    // The condition is neither a missing file nor denied access nor a full disk, so it gets the
    // general local error code.
    EXPECT_EQ(error.code(), QStringLiteral("sync_local_io_error")) << error.message().toStdString();
    EXPECT_EQ(error.stage(), QStringLiteral("write"));
    EXPECT_EQ(error.message(),
              QStringLiteral("Quillmere could not create the target folder because the local filesystem returned an error."));
    // Serial transfers stop at the first failure, and no deletion follows a failed transfer phase.
    EXPECT_THAT(files_below(target_dir()), ElementsAre("a"));
    EXPECT_EQ(read_file(target_dir() / "a"), "a file where a folder must go");
    EXPECT_THAT(output_leftovers(output_dir()), IsEmpty());
}

TEST_F(CloudSync, ATargetFolderThatVanishesDuringADownloadIsStaleLocalState) {
    dropbox().add_file("/S/sub/x.txt", "x");
    const auto job = config(dropbox_location("/S"), std::nullopt);
    const auto run_id = authorize(job, preview(job));
    const fs::path sub = target_dir() / "sub";
    // The folder is removed after the download's reply has arrived, so the bytes are there, but
    // the local steps that finish the file no longer find its folder.
    dropbox_transport().set_after([sub](const storage::net::HttpRequest& request, const storage::net::HttpResponse&) {
        if (request.url.find("/2/files/download") != std::string::npos) fs::remove_all(sub);
    });

    const auto error = thrown_by([&] { sync(job, run_id); });

    EXPECT_EQ(error.code(), QStringLiteral("sync_local_file_missing")) << error.message().toStdString();
    EXPECT_EQ(error.stage(), QStringLiteral("stale_local_state"));
    // Whichever local step meets the missing folder first (the time or the move) names it.
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("Quillmere could not ")) &&
                error.message().endsWith(QStringLiteral(" because a local file or folder was no longer available.")))
        << error.message().toStdString();
    EXPECT_THAT(files_below(target_dir()), IsEmpty());
    EXPECT_THAT(output_leftovers(output_dir()), IsEmpty());
}

// --- links and unsafe names

TEST_F(CloudSync, DownloadsNeverFollowASymlinkInTheLocalTarget) {
    struct Case {
        const char* name;
        // Below the planted link, these paths lead into the outside folder or to the file in it,
        // so following the link would overwrite x.txt or add a new file there.
        std::string remote_file;                        // below /S
        std::function<void(const fs::path&)> plant;     // given the target folder
    };
    const std::vector<Case> cases = {
        {"folder_link", "link/x.txt",
         [this](const fs::path& target) { fs::create_directory_symlink(outside_dir(), target / "link"); }},
        {"deeper_folder_link", "a/link/deep/x.txt",
         [this](const fs::path& target) {
             fs::create_directories(target / "a");
             fs::create_directory_symlink(outside_dir(), target / "a" / "link");
         }},
        {"file_link", "x.txt",
         [this](const fs::path& target) { fs::create_symlink(outside_dir() / "x.txt", target / "x.txt"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link itself and not what it points to, so the link planted by the
        // case before goes without touching the outside folder.
        fs::remove_all(target_dir());
        fs::create_directories(target_dir());
        fs::remove_all(outside_dir());
        write_local(outside_dir() / "x.txt", "outside stays", SOURCE_TIME);
        const std::string source = std::string("/S-") + c.name;
        dropbox().add_file(source + "/" + c.remote_file, "remote bytes");
        c.plant(target_dir());
        const auto job = config(dropbox_location(QString::fromStdString(source)), std::nullopt);

        const auto error = thrown_by([&] { preview_and_sync(job); });

        // Any error will do, because the three links may be met at different steps. What counts is
        // that the run refuses and that the outside folder is unchanged.
        EXPECT_FALSE(error.none());
        EXPECT_THAT(files_below(outside_dir()), ElementsAre("x.txt"));
        EXPECT_EQ(read_file(outside_dir() / "x.txt"), "outside stays");
        EXPECT_THAT(output_leftovers(output_dir()), IsEmpty());
    }
}

TEST_F(CloudSync, AFolderSwappedForASymlinkDuringTheRunIsNeverWrittenOrDeletedThrough) {
    // The swap comes when a download's reply has arrived, when the deletions are queued, or
    // between finding a file and removing it. The last one defeats a check that is done once by
    // path and then relied on.
    enum class SwapAt { Download, BeforeTheDeletions, BetweenTheCheckAndTheDelete };
    struct Case {
        const char* name;
        SwapAt at;
    };
    for (const Case c : {Case{"download", SwapAt::Download}, Case{"deletion", SwapAt::BeforeTheDeletions},
                         Case{"checked_deletion", SwapAt::BetweenTheCheckAndTheDelete}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target_dir());
        fs::remove_all(outside_dir());
        write_local(outside_dir() / "x.txt", "outside stays", SOURCE_TIME);
        // It has the same name as the target-only file below sub, so a deletion that went through
        // the link would hit exactly this file.
        write_local(outside_dir() / "victim.txt", "outside stays", SOURCE_TIME);
        const std::string source = std::string("/Swap-") + c.name;
        if (c.at == SwapAt::Download) {
            dropbox().add_file(source + "/sub/x.txt", "remote bytes");
            fs::create_directories(target_dir() / "sub");
        } else {
            dropbox().add_folder(source);
            // The source folder is empty, so this file is target-only and mirror mode has to
            // delete it.
            write_local(target_dir() / "sub" / "victim.txt", "target only", SOURCE_TIME);
        }
        const auto job = config(dropbox_location(QString::fromStdString(source)), std::nullopt, {.mirror = true});
        const auto run_id = authorize(job, preview(job));
        const fs::path sub = target_dir() / "sub";
        const fs::path outside = outside_dir();
        auto swap = [sub, outside] {
            // The triggers can fire more than once in a run, and after the first swap there is
            // nothing left to do.
            if (fs::is_symlink(sub)) return;
            fs::remove_all(sub);
            fs::create_directory_symlink(outside, sub);
        };
        Recorder recorder;
        auto forward = recorder.progress();
        ProgressCallback progress = [&, forward](const ProgressUpdate& update) {
            // The update that ends in "files queued" comes after the comparison but before the
            // first deletion, so the run already counts on a real folder named sub.
            if (c.at == SwapAt::BeforeTheDeletions && update.progress.stage == LABEL_DELETING_TARGET_ONLY &&
                update.progress.detail.endsWith(QLatin1String("files queued"))) {
                swap();
            }
            forward(update);
        };
        // The run logs the deletion after it found the file and before it removes it.
        TextSink stream = [&, forward_text = recorder.stream()](const QString& text) {
            if (c.at == SwapAt::BetweenTheCheckAndTheDelete && text.contains(QLatin1String("Deleting local target-only file:")))
                swap();
            forward_text(text);
        };
        dropbox_transport().set_after([&](const storage::net::HttpRequest& request, const storage::net::HttpResponse&) {
            if (c.at == SwapAt::Download && request.url.find("/2/files/download") != std::string::npos) swap();
        });

        // The outcome is ignored on purpose: whether the run fails or skips the file, the test
        // asks just that nothing outside was touched.
        thrown_by([&] {
            folder_sync::run_provider_sync(job, {.stream = stream, .db_path = db_path(),
                                                 .authorized_preview = run_id, .progress = progress,
                                                 .log_file = RunLogFile::at(root_.path() / "sync.log"),
                                                 .providers = providers()});
        });
        // The hook refers to this round's case and swap function, so it has to be removed before
        // they go out of scope.
        dropbox_transport().set_after({});

        // This proves that the swap really took place. Without it, the checks below would also
        // pass if a trigger text had changed and the hook did not fire.
        EXPECT_TRUE(fs::is_symlink(sub));
        EXPECT_THAT(files_below(outside_dir()), ElementsAre("victim.txt", "x.txt"));
        EXPECT_EQ(read_file(outside_dir() / "x.txt"), "outside stays");
        EXPECT_EQ(read_file(outside_dir() / "victim.txt"), "outside stays");
    }
}

// A target folder swapped for a link to a folder elsewhere, again and again, while files are downloaded into
// it: nothing outside changes, and each file lands right or the run fails with a clear error.
TEST_F(CloudSync, ARacerSwappingATargetFolderNeverLetsADownloadOut) {
    for (int i = 0; i < 6; ++i) {
        const std::string name = "x" + std::to_string(i) + ".txt";
        dropbox().add_file("/Race/deep/" + name, "remote " + name);
        write_local(outside_dir() / name, "outside", SOURCE_TIME);  // where a write through the link would land
    }
    // The snapshot is taken before the first run and compared after all the rounds, so damage done
    // in any of them shows.
    const auto outside_before = quillmere::testing::tree_state(outside_dir());
    fs::create_directories(target_dir() / "deep");
    const auto job = config(dropbox_location("/Race"), std::nullopt, {.transfer_workers = 2});
    quillmere::testing::FolderSwapRacer racer(target_dir() / "deep", outside_dir());
    // The swaps start with the first download, once the run has listed both sides.
    dropbox_transport().set_before([&](const storage::net::HttpRequest& request) -> std::optional<storage::net::HttpResponse> {
        // The first download request of a round starts the racer, and later requests call start
        // again while it may already be running.
        if (request.url.find("/2/files/download") != std::string::npos) racer.start();
        return std::nullopt;
    });
    int landed = 0;
    for (int round = 0; round < 20; ++round) {
        // The racer may stop with a link in place or with no folder at all, so each round begins
        // with a real, empty folder and therefore with all six files to download.
        fs::remove_all(target_dir() / "deep");
        fs::create_directories(target_dir() / "deep");
        // The preview is made while the racer stands still, since it starts at the first download,
        // so the listing sees a real folder.
        const auto run_id = authorize(job, preview(job));
        Recorder recorder;
        const auto error = thrown_by([&] { sync(job, run_id, {.recorder = &recorder}); });
        // The racer has to be stopped before the target is read, or the checks could look through
        // the link and find the outside files.
        racer.stop();
        // A run may fail when a swap hits it, but then the error must carry a code. Files that
        // landed before the failure are still checked.
        if (!error.none()) {
            EXPECT_FALSE(error.code().isEmpty()) << error.message().toStdString();
        }
        for (const auto& name : files_below(target_dir() / "deep")) {
            EXPECT_FALSE(own_temporary_token(name)) << name;
            // The outside files hold just "outside", so a file that is mixed up, cut short or read
            // through a link does not match.
            EXPECT_EQ(read_file(target_dir() / "deep" / name), "remote " + name);
            ++landed;
        }
    }
    // The hook holds a reference to the racer, which is local to this test, while the transport
    // belongs to the fixture and outlives it.
    dropbox_transport().set_before({});
    // Together with the count of landed files, this guards against an empty success: there must
    // have been swaps, and some downloads must have got through them.
    EXPECT_GT(racer.swaps(), 0);
    EXPECT_EQ(quillmere::testing::tree_state(outside_dir()), outside_before);
    EXPECT_GT(landed, 0) << "the racer never let a download through; the test proves nothing";
}

// Only a name this program recorded is its own: a cloud file named like a temporary is fetched once and kept.
TEST_F(CloudSync, ACloudFileNamedLikeATemporaryIsDownloadedOnceAndKept) {
    // The two names cover both shapes, without and with a number after the token, and one of them
    // lies in a subfolder. No run of this test recorded the token.
    dropbox().add_file("/Share/.notes.quillmere-0000000000abc.tmp", "notes", "2023-05-06T07:08:09Z");
    dropbox().add_file("/Share/deep/.x.quillmere-0000000000abc-1.tmp", "x", "2023-05-06T07:08:09Z");
    const auto job = config(dropbox_location("/Share"), std::nullopt, {.mirror = true});

    EXPECT_EQ(preview_and_sync(job), 0);
    EXPECT_EQ(read_file(target_dir() / ".notes.quillmere-0000000000abc.tmp"), "notes");
    EXPECT_EQ(read_file(target_dir() / "deep" / ".x.quillmere-0000000000abc-1.tmp"), "x");

    Recorder again;
    const auto after = preview(job);
    EXPECT_EQ(after.unchanged_count, 2);
    // The second mirror run is where a cleanup that went by the look of the name would show: it
    // would remove both files and then download them again.
    EXPECT_EQ(preview_and_sync(job, {.recorder = &again}), 0);
    EXPECT_TRUE(again.has_event(QStringLiteral("Source and target are already in sync. Nothing to sync.")));
    EXPECT_FALSE(again.text().contains("Downloading"));
    EXPECT_THAT(files_below(target_dir()), ElementsAre(".notes.quillmere-0000000000abc.tmp", "deep/.x.quillmere-0000000000abc-1.tmp"));
}

TEST_F(CloudSync, ADownloadWhoseProviderPathIsNotASafeRelativePathIsRefused) {
    const auto source = dropbox_location("/S");
    dropbox().add_file("/S/escape.txt", "would land outside");
    const QString item_id = QString::fromStdString(dropbox().item("/S/escape.txt")->id);
    const auto job = config(source, std::nullopt);
    Logger logger(std::nullopt, recorder_.stream());
    // The single-file transfer is called without a listing before it, so the test builds the
    // runtime that a full run would otherwise prepare.
    ProviderSyncRuntime runtime(logger, std::make_shared<storage::VendorRequestBudget>(storage::VendorRequestBudgetConfig{
                                            .provider_key = "dropbox", .max_concurrent_requests = 2}),
                                source, job.target_location(), *providers().registry);
    const auto side = std::make_shared<const storage::StorageLocation>(source);
    // With sub present, "sub/../../escape.txt" can be resolved on disk and leads out of the
    // target, so a refusal cannot be put down to a missing folder.
    fs::create_directories(target_dir() / "sub");

    const std::string outside = (outside_dir() / "escape.txt").string();
    // The paths climb out directly, climb out after entering a real folder, and climb into the
    // outside folder. The last is absolute, and joining an absolute path to a folder with fs::path
    // discards the folder.
    for (const std::string& path : {std::string("../escape.txt"), std::string("sub/../../escape.txt"),
                                    std::string("sub/../../outside/escape.txt"), outside}) {
        SCOPED_TRACE(path);
        // Apart from the path the record is plausible: the item id belongs to a real file and 18
        // is the length of its content. A download would work, so the path is the reason for the
        // refusal.
        const EntryRecord record{.relative_path = path,
                                 .size = 18,
                                 .modified_epoch = SOURCE_TIME,
                                 .side_location = side,
                                 .item_id = item_id,
                                 .entry = std::make_shared<const storage::RemoteEntry>(storage::RemoteEntry{
                                     .item_id = item_id, .name = "escape.txt", .path_display = "/S/escape.txt"})};

        const auto error = thrown_by([&] { sync_one_path(job, path, record, nullptr, {}, runtime); });

        EXPECT_FALSE(error.none());
        EXPECT_FALSE(fs::exists(root_.path() / "escape.txt"));
        EXPECT_FALSE(fs::exists(outside_dir() / "escape.txt"));
    }
    // The refusal comes before the transfer: for none of the four paths was the content requested.
    EXPECT_TRUE(dropbox().content().requests_to("POST", "/2/files/download").empty());
}

} // namespace
} // namespace quillmere::folder_sync::cloud::testing

/*
 * Runs the archive service end to end against temporary folders, a run store on disk and one of
 * two photo sources: a helper program reading a library folder the test writes, or an in-process
 * provider. A run is started in the store, previewed, which measures a copy of each exportable
 * file in a staging folder, and then archived, which publishes those copies and records them in
 * the destination's index and in the store. Runs that also reclaim must be authorised before
 * archiving, and then hand proven items to the provider in batches. Interruptions are made with
 * cancel callbacks, throwing hooks and states set back by hand, after which the same run id is
 * archived again or cancelled.
 */
#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/archive_service.h"
#include "photo_archive/engine/destination_failure.h"
#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/photos_provider_client.h"
#include "photos_helper/helper_harness.h"
#include "base/paths.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/sqlite.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <set>

namespace quillmere::photo_archive {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using photos_helper::testing::StandinFolder;
using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;

// The half second is exactly representable in a double, so a test can demand exactly 500000000
// nanoseconds in the archived file's modification time.
constexpr double kJune = 1686830400.5;  // 2023-06-15 12:00:00.5 UTC

// Fixture for runs that go through the real helper program. The library lives in a temporary
// folder described by a manifest, so a test alters what the provider sees by editing the manifest
// and saving it again, or by replacing a content file.
class ArchiveFlowTest : public ::testing::Test {
protected:
    // Runs after the members are built but before a test touches the service, so the helper's
    // library variable is in place by the first request. tzset makes the C library read the new TZ
    // value, which keeps date handling independent of the machine's own zone.
    void SetUp() override {
        env.set("TZ", "UTC");
        tzset();
        env.set("QUILLMERE_PHOTOS_STANDIN_LIBRARY", library.path().string());
        namespace h = photos_helper::testing;
        // Three assets carry four files, because A2 has two. Tests that count files therefore
        // expect 4 and tests that count items expect 3. The HEIC is 3 << 20 = 3145728 bytes, far
        // larger than the others, so a copy cut short would show up in the content comparison.
        library.manifest["assets"] = {
            h::asset("A1", 1, kJune, {h::resource(1, "IMG_1.JPG", library.add_file("1", "one"))}),
            h::asset("A2", 1, kJune + 60, {h::resource(1, "IMG_2.HEIC", library.add_file("2", std::string(3 << 20, 'x'))),
                                           h::resource(9, "IMG_2.MOV", library.add_file("2m", "motion"))}),
            h::asset("A3", 2, kJune + 120, {h::resource(2, "VID_3.MOV", library.add_file("3", "video"))})};
        // Changes to the manifest object are written out here; tests that edit it later call save
        // again before previewing.
        library.save();
    }

    // Reads mode at the time of the call, so preview and archive get matching requests as long as
    // a test does not change mode between them.
    ArchiveRequest request() const {
        return {.cutoff = QDate(2024, 1, 1), .destination = dest.path(), .archive_mode = mode};
    }

    // Starts a new run and previews it, leaving its id in run_id for the rest of the test. The
    // policies are the inclusive ones, so both files of A2 and the video stay in. When issues is
    // given, it receives one "name: reason" line per file the preview leaves out; when it is null,
    // the reasons are dropped.
    std::int64_t previewed(std::vector<QString>* issues = nullptr) {
        run_id = store.start_run(QDate(2024, 1, 1), dest.path(), RawPolicy::raw_and_jpeg,
                                 EditPolicy::include_current_edits, LivePhotoPolicy::both,
                                 MediaPolicy::photos_and_videos, mode);
        service.preview(request(), run_id, {}, {}, [&](const PhotoResource& r, const QString& reason) {
            if (issues) issues->push_back(r.filename + ": " + reason);
        });
        return run_id;
    }

    // Members are built in this order: the store needs the data home's path, and the service is
    // built from the provider and the store. They are destroyed in reverse, so the environment is
    // restored last.
    quillmere::testing::ScopedEnv env;
    StandinFolder library;
    TempDataHome home;
    TempDir dest;
    PhotoArchiveRunStore store{home.data_dir() / "app_state.sqlite"};
    MacOSPhotosProvider provider{photos_helper::testing::helper_program()};
    ArchiveService service{provider, store};
    std::int64_t run_id = 0;
    // Must be changed before previewed() is called, because the mode is written into the run when
    // it starts and is repeated in the request.
    ArchiveMode mode = ArchiveMode::copy_only;
};

TEST_F(ArchiveFlowTest, CopyOnlyArchiveProvesEveryFileAndLeavesOnlyMedia) {
    previewed();
    EXPECT_EQ(store.run_status(run_id), ArchiveRunState::preview_completed);
    const auto outcome = service.archive(request(), run_id);
    // The 4 is one file from A1, two from A2 and one from A3; the zeros say that nothing failed
    // and nothing was reclaimed.
    EXPECT_EQ(outcome, (ArchiveOutcome{run_id, ArchiveMode::copy_only, 4, 0, 0}));
    EXPECT_EQ(read_file(dest.path() / "2023/June/IMG_1.JPG"), "one");
    EXPECT_EQ(read_file(dest.path() / "2023/June/IMG_2.HEIC"), std::string(3 << 20, 'x'));
    EXPECT_EQ(read_file(dest.path() / "2023/June/VID_3.MOV"), "video");
    struct stat status {};
    ASSERT_EQ(::stat((dest.path() / "2023/June/IMG_1.JPG").c_str(), &status), 0);
    // Together these two checks show that the capture time, fraction included, becomes the file's
    // modification time: 1686830400 seconds plus 500000000 nanoseconds.
    EXPECT_EQ(status.st_mtim.tv_sec, 1686830400);
    EXPECT_EQ(status.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(status.st_mode & 0111, 0u);
    // A listing of the top level shows that a completed copy leaves neither the staging folder nor
    // the index folder behind; a single leftover entry would make the vector differ.
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dest.path())) top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"2023"});
    EXPECT_EQ(store.run_status(run_id), ArchiveRunState::archive_completed);
    EXPECT_THROW(service.archive(request(), run_id), ArchiveValueError);  // a completed run is not archived again
}

TEST_F(ArchiveFlowTest, RefusedExportSkipsOneFileAndOccupiedPathStaysUntouched) {
    // Index 2 is asset A3, whose one file is VID_3.MOV. Its export fails during the preview, so
    // the file never becomes a candidate for archiving.
    library.manifest["assets"][2]["resources"][0]["error"] = "download refused";
    library.save();
    std::vector<QString> issues;
    previewed(&issues);
    EXPECT_EQ(issues, std::vector<QString>{"VID_3.MOV: File could not be downloaded from Photos."});
    // Written after the preview, so the path was free when the run was planned and is found
    // occupied only at archive time.
    dest.write("2023/June/IMG_1.JPG", "mine");
    std::vector<QString> notes;
    const auto outcome = service.archive(request(), run_id, {}, {}, [&](const PhotoResource& r, ResourceState, const QString& note) {
        notes.push_back(r.filename + ": " + note);
    });
    EXPECT_EQ(read_file(dest.path() / "2023/June/IMG_1.JPG"), "mine");
    // Both files of A2 succeed. The two failures come from different stages: VID_3.MOV was refused
    // in the preview and IMG_1.JPG at its occupied path, so the outcome's failure count covers the
    // whole run and not just this call.
    EXPECT_EQ(outcome.verified_resource_count, 2);
    EXPECT_EQ(outcome.failed_resource_count, 2);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "IMG_1.JPG: Archive destination already exists."), notes.end());
    EXPECT_FALSE(fs::exists(dest.path() / "2023/June/VID_3.MOV"));
}

TEST_F(ArchiveFlowTest, ResumeAdoptsTheIndexWhenTheStoreWriteWasLost) {
    previewed();
    // The result callback raises this counter and the cancel callback reads it, so the archive
    // stops once one file has been reported and is already recorded.
    int results = 0;
    EXPECT_THROW(service.archive(request(), run_id, {}, [&] { return results >= 1; },
                                 [&](const PhotoResource&, ResourceState, const QString&) { ++results; }),
                 ArchiveCancelled);
    EXPECT_EQ(store.run_status(run_id), ArchiveRunState::archive_canceled);
    // The crash fell between the index write and the store write of the first file.
    const auto first = store.candidates_for_run(run_id).front();
    // Puts the store one step behind the index: the index still holds the file as verified while
    // the store says it was only being staged. The resume has to settle the difference from the
    // index.
    store.set_resource_state(run_id, first, ResourceState::staging);
    const fs::path first_path = dest.path() / first.relative_path;
    struct stat before {};
    ASSERT_EQ(::stat(first_path.c_str(), &before), 0);
    const auto outcome = service.archive(request(), run_id);
    // The adopted file counts towards the total along with the three the first attempt did not
    // reach.
    EXPECT_EQ(outcome.verified_resource_count, 4);
    struct stat after {};
    ASSERT_EQ(::stat(first_path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not copied again
}

// A kill part-way through publishing IMG_2.HEIC: the run is left "archive_running", the file "staging", and
// its month folder holds the killed copy's temporary. Resume, cleanup and Start over each remove the
// temporaries of this run's files, and nothing else.
TEST_F(ArchiveFlowTest, TemporariesOfAKilledCopyGoOnResumeCleanupAndStartOver) {
    enum class Action { resume, cleanup, start_over };
    for (const Action action : {Action::resume, Action::cleanup, Action::start_over}) {
        SCOPED_TRACE(static_cast<int>(action));
        // Each action starts from an empty destination, since the previous one leaves archived
        // files and the decoys behind. The store is kept, so each pass works on a new run within
        // it.
        fs::remove_all(dest.path());
        fs::create_directory(dest.path());
        previewed();
        int results = 0;
        EXPECT_THROW(service.archive(request(), run_id, {}, [&] { return results >= 1; },
                                     [&](const PhotoResource&, ResourceState, const QString&) { ++results; }),
                     ArchiveCancelled);
        // A cancelled run is closed in an orderly way, which a killed process could not do, so the
        // state is set back to what a kill leaves.
        store.mark_run(run_id, ArchiveRunState::archive_running);
        for (const auto& r : store.candidates_for_run(run_id)) {
            if (r.filename == "IMG_2.HEIC") store.set_resource_state(run_id, r, ResourceState::staging);
        }
        const fs::path june = dest.path() / "2023/June";
        // Both names follow the pattern of a dot, a file name of this run, 12 lowercase hex digits
        // and the suffix. VID_3.MOV was not marked as staging, so removal goes by the run's file
        // names and not just by the file that was in progress.
        const std::vector<fs::path> ours = {dest.write("2023/June/.IMG_2.HEIC.0123456789ab.quillmere-tmp", "xx"),
                                            dest.write("2023/June/.VID_3.MOV.cccccccccccc.quillmere-tmp", "v")};
        // The link's target sits outside the destination, so the test can tell a link that was
        // left alone from one that was followed.
        TempDir outside;
        const fs::path target = outside.write("target", "keep");
        fs::create_symlink(target, june / ".IMG_2.HEIC.aaaaaaaaaaaa.quillmere-tmp");
        fs::create_directory(june / ".IMG_2.HEIC.bbbbbbbbbbbb.quillmere-tmp");
        // Each decoy breaks one condition: IMG_9.JPG is not in the run, the second has uppercase
        // hex digits, the third lacks the leading dot, and the last two have a matching name but
        // are a symbolic link and a directory instead of a regular file.
        const std::vector<fs::path> theirs = {dest.write("2023/June/.IMG_9.JPG.0123456789ab.quillmere-tmp", "user"),
                                              dest.write("2023/June/.IMG_2.HEIC.0123456789AB.quillmere-tmp", "user"),
                                              dest.write("2023/June/IMG_2.HEIC.0123456789ab.quillmere-tmp", "user"),
                                              june / ".IMG_2.HEIC.aaaaaaaaaaaa.quillmere-tmp",
                                              june / ".IMG_2.HEIC.bbbbbbbbbbbb.quillmere-tmp"};
        // Copied out of the store before the action, because starting over removes the current run
        // there.
        const auto run = *store.current_run();
        switch (action) {
        case Action::resume: {
            const auto outcome = service.archive(request(), run_id);
            EXPECT_EQ(outcome.verified_resource_count, 4);
            EXPECT_EQ(read_file(june / "IMG_2.HEIC"), std::string(3 << 20, 'x'));
            break;
        }
        case Action::cleanup:
            cleanup_run_workspace(run);
            EXPECT_FALSE(fs::exists(dest.path() / ".quillmere-photo-archive"));
            break;
        case Action::start_over:
            EXPECT_TRUE(cancel_run_workspace(run, store.database_path()).removed);
            EXPECT_FALSE(fs::exists(june / "VID_3.MOV"));
            break;
        }
        // symlink_status looks at the entry itself. With plain exists, the link would be judged by
        // its target, and a removed target would look like a removed link.
        for (const auto& path : ours) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
        for (const auto& path : theirs) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
        EXPECT_EQ(read_file(target), "keep");
    }
}

// Every measured copy is the file that ends up archived: moved into place, not written a second time.
TEST_F(ArchiveFlowTest, ArchivingMovesEachMeasuredCopyIntoPlace) {
    previewed();
    // Maps the staged name to its inode. A rename within one file system keeps the inode while a
    // second copy gets a new one, which is how the move is told from a copy.
    std::map<std::string, ino_t> measured;
    for (const auto& entry : fs::recursive_directory_iterator(dest.path() / ".quillmere-staging")) {
        if (!entry.is_regular_file()) continue;
        struct stat status {};
        ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
        measured[entry.path().filename().string()] = status.st_ino;
    }
    ASSERT_EQ(measured.size(), 4u);
    const auto outcome = service.archive(request(), run_id);
    EXPECT_EQ(outcome.verified_resource_count, 4);
    for (const char* name : {"IMG_1.JPG", "IMG_2.HEIC", "IMG_2.MOV", "VID_3.MOV"}) {
        struct stat archived {};
        ASSERT_EQ(::stat((dest.path() / "2023/June" / name).c_str(), &archived), 0) << name;
        // Staged copies carry the final name plus ".part". A name absent from the map would yield
        // 0 here and fail the comparison instead of passing unnoticed.
        EXPECT_EQ(archived.st_ino, measured[std::string(name) + ".part"]) << name;
    }
    EXPECT_EQ(read_file(dest.path() / "2023/June/IMG_2.HEIC"), std::string(3 << 20, 'x'));
}

// A preview whose destination fills up stops there and says so, naming the folder, instead of leaving the
// files out as ones Photos could not provide.
TEST_F(ArchiveFlowTest, AFullDestinationFailsThePreviewNamingIt) {
    // Passes calls on to the real provider, except that exports fail from the second one on. The
    // first file is measured normally, so the disk fills up in the middle of a preview and not
    // before it has begun.
    class FullAfterFirst : public PhotosProvider {
    public:
        explicit FullAfterFirst(PhotosProvider& real) : real_(real) {}
        void resources_for(const ArchiveRequest& request, const ShouldCancel& cancel, const ResourceSink& sink) override {
            real_.resources_for(request, cancel, sink);
        }
        QString export_resource(const PhotoResource& r, const fs::path& path, const ByteProgress& progress,
                                const ShouldCancel& cancel) override {
            // What the client throws when the helper reports that the disk is full.
            if (++exports > 1) throw ArchiveDestinationError(path.parent_path(), ENOSPC);
            return real_.export_resource(r, path, progress, cancel);
        }
        std::int64_t estimate_resource_bytes(const PhotoResource& r, const ShouldCancel& cancel) override {
            return real_.estimate_resource_bytes(r, cancel);
        }
        void move_to_recently_deleted(const std::vector<QString>& ids) override { real_.move_to_recently_deleted(ids); }
        int exports = 0;

    private:
        PhotosProvider& real_;
    } full(provider);
    ArchiveService filling(full, store);
    // Starts the run by hand because previewed() would use the fixture's own service, and the
    // failure must come through the one built on this provider.
    run_id = store.start_run(QDate(2024, 1, 1), dest.path(), RawPolicy::raw_and_jpeg, EditPolicy::include_current_edits,
                             LivePhotoPolicy::both, MediaPolicy::photos_and_videos, mode);
    std::vector<QString> issues;
    try {
        filling.preview(request(), run_id, {}, {}, [&](const PhotoResource& r, const QString& reason) {
            issues.push_back(r.filename + ": " + reason);
        });
        ADD_FAILURE() << "the preview went on";
    } catch (const ArchiveDestinationError& error) {
        // The provider's error names the folder of the path it was asked to write, while the
        // caller must see the destination that was chosen. canonical resolves links, so the
        // comparison also holds where the temporary folder is reached through one.
        EXPECT_EQ(error.destination(), fs::canonical(dest.path()));
        EXPECT_EQ(error.error_number(), ENOSPC);
        EXPECT_TRUE(error.message().contains(base::display_path(fs::canonical(dest.path())))) << error.what();
    }
    // One success and one failure: the preview tried no further file after the disk was reported
    // full, and the failed file was not listed as an issue.
    EXPECT_EQ(full.exports, 2);
    EXPECT_TRUE(issues.empty());
}

// A destination that fills up while files are archived stops the archive with what reached the disk
// recorded; once there is room, the resume finishes it from the same measured copies.
TEST_F(ArchiveFlowTest, AFullDestinationStopsTheArchiveAndItsResumeFinishes) {
    previewed();
    std::atomic<int> syncs = 0;  // the batch's files are synced on several threads
    // Replaces the sync of archived files while sharing the provider and store with the fixture's
    // service. The counter equals 2 exactly once, so one sync fails and the rest really reach the
    // disk.
    ArchiveService filling(provider, store, {.sync_archived_file = [&](int fd) {
                               if (++syncs == 2) throw std::system_error(ENOSPC, std::generic_category(), "fsync");
                               base::fsync_fd(fd);
                           }});
    std::vector<std::pair<QString, ResourceState>> results;
    try {
        filling.archive(request(), run_id, {}, {}, [&](const PhotoResource& r, ResourceState state, const QString&) {
            results.emplace_back(r.filename, state);
        });
        ADD_FAILURE() << "the archive went on";
    } catch (const ArchiveDestinationError& error) {
        EXPECT_EQ(error.error_number(), ENOSPC);
    }
    EXPECT_EQ(store.run_status(run_id), ArchiveRunState::archive_failed);
    // Three of the four files were synced and recorded although the batch failed. Which one is
    // left out depends on thread timing, so the test checks the count and not a name.
    EXPECT_EQ(store.verified_resource_count(run_id), 3);
    const auto run = *store.current_run();
    EXPECT_TRUE(assess_resume_destination(run).can_resume);

    // Uses the fixture's service, whose sync does not fail, on the same run id. The failed run is
    // resumed without a new preview.
    const auto outcome = service.archive(request(), run_id);
    EXPECT_EQ(outcome.verified_resource_count, 4);
    EXPECT_EQ(outcome.failed_resource_count, 0);
    EXPECT_EQ(read_file(dest.path() / "2023/June/IMG_2.HEIC"), std::string(3 << 20, 'x'));
    EXPECT_FALSE(fs::exists(dest.path() / ".quillmere-staging"));
}

TEST_F(ArchiveFlowTest, ChangedSourceFailsTheRun) {
    previewed();
    // With the measured copies gone, the archive has to export the files from the library again.
    fs::remove_all(dest.path() / ".quillmere-staging");
    // Replaces the content behind IMG_2.HEIC, 3145728 bytes at preview, with 7 bytes. The fresh
    // export no longer matches what was measured, and that ends the whole run instead of being
    // counted as one failed file.
    library.add_file("2", "changed");
    EXPECT_THROW(service.archive(request(), run_id), SourceChangedError);
    EXPECT_EQ(store.run_status(run_id), ArchiveRunState::archive_failed);
}

TEST_F(ArchiveFlowTest, StartOverDeletesOnlyIntactOwnedFilesAndKeepsReclaimedOnes) {
    // Every file archived, then paused before the first reclaim batch: the workspace is still there.
    mode = ArchiveMode::archive_and_reclaim;
    previewed();
    store.authorize_reclaim(run_id);
    // The cancel callback asks the store how many files are verified and fires at 4, when all are
    // archived and nothing has been handed to Photos yet.
    EXPECT_THROW(service.archive(request(), run_id, {}, [&] { return store.verified_resource_count(run_id) >= 4; }),
                 ArchiveCancelled);
    // An edit by the user: nothing is deleted.
    const auto run = *store.current_run();
    dest.write("2023/June/keep.txt", "user");
    const auto edited = dest.path() / "2023/June/IMG_1.JPG";
    ASSERT_TRUE(fs::exists(edited));
    // The original bytes are kept so the file can be put back for the second attempt.
    std::string original = read_file(edited);
    fs::remove(edited);
    dest.write("2023/June/IMG_1.JPG", "edited");
    // One edited file holds back the whole removal: the untouched IMG_2.HEIC must still be there
    // afterwards.
    EXPECT_FALSE(cancel_run_workspace(run, store.database_path()).removed);
    EXPECT_TRUE(fs::exists(dest.path() / "2023/June/IMG_2.HEIC"));
    fs::remove(edited);
    // This is a newly written file with the old bytes, and the next attempt accepts it as intact.
    dest.write("2023/June/IMG_1.JPG", original);
    // A reclaimed item keeps its archive copy.
    store.record_reclaim(run_id, {"A3"});
    // The same run is cancelled again, which works because the refused attempt left the workspace
    // and the run record in place. A3 is now recorded as reclaimed, so its archived video may be
    // the last copy and is listed among the kept files by its relative path.
    const auto outcome = cancel_run_workspace(run, store.database_path());
    EXPECT_TRUE(outcome.removed);
    EXPECT_EQ(outcome.kept_files, std::vector<fs::path>{"2023/June/VID_3.MOV"});
    EXPECT_TRUE(fs::exists(dest.path() / "2023/June/VID_3.MOV"));
    EXPECT_FALSE(fs::exists(dest.path() / "2023/June/IMG_1.JPG"));
    EXPECT_TRUE(fs::exists(dest.path() / "2023/June/keep.txt"));
    EXPECT_FALSE(fs::exists(dest.path() / ".quillmere-photo-archive"));
    EXPECT_FALSE(fs::exists(dest.path() / ".quillmere-staging"));
    EXPECT_FALSE(store.current_run().has_value());
}

TEST_F(ArchiveFlowTest, UnwritableNamesRefuseOnlyTheirFileAndHoldTheirItemBack) {
    namespace h = photos_helper::testing;
    // Pairs a name as the library holds it with the form shown to the user, in which a control
    // character becomes U+FFFD. The NUL case passes its length of 9 because a string built from
    // the bare literal would end at "nul". The last name is 252 + 4 = 256 bytes, one more than the
    // 255 that common file systems allow, and is listed unchanged.
    struct Case {
        std::string name;
        std::string listed;
    } refused[] = {{"ctl\x01.JPG", "ctl\uFFFD.JPG"},
                   {std::string("nul\0x.JPG", 9), "nul\uFFFDx.JPG"},
                   {"tab\tname.JPG", "tab\uFFFDname.JPG"},
                   {"line\nfeed.JPG", "line\uFFFDfeed.JPG"},
                   {"del\x7f.JPG", "del\uFFFD.JPG"},
                   {std::string(252, 'n') + ".JPG", std::string(252, 'n') + ".JPG"}};
    json assets = json::array();
    // A4 has a good file beside a refused one; every other refused name is an item of its own.
    assets.push_back(h::asset("A4", 1, kJune, {h::resource(1, "DCIM/100APPLE/IMG_4.JPG", library.add_file("4", "four")),
                                               h::resource(2, refused[0].name, library.add_file("4b", "bad"))}));
    // Starts at 1 because entry 0 already sits in A4; the remaining five become B1 to B5.
    for (std::size_t i = 1; i < std::size(refused); ++i) {
        assets.push_back(h::asset("B" + std::to_string(i), 1, kJune + 1,
                                  {h::resource(1, refused[i].name, library.add_file("b" + std::to_string(i), "x"))}));
    }
    assets.push_back(h::asset("A5", 1, kJune + 2, {h::resource(1, "IMG_5.JPG", library.add_file("5", "five"))}));
    library.manifest["assets"] = assets;
    library.save();
    mode = ArchiveMode::archive_and_reclaim;
    std::vector<QString> issues;
    previewed(&issues);
    std::vector<QString> expected_issues;
    for (const auto& c : refused) {
        expected_issues.push_back(QString::fromStdString(c.listed) + ": PhotoKit helper returned an invalid asset descriptor.");
    }
    // Both lists are sorted, so the comparison does not depend on the order in which the issues
    // arrive.
    std::sort(issues.begin(), issues.end());
    std::sort(expected_issues.begin(), expected_issues.end());
    EXPECT_EQ(issues, expected_issues);
    EXPECT_EQ(store.run_status(run_id), ArchiveRunState::preview_completed);
    EXPECT_EQ(store.candidates_for_run(run_id).size(), 2u);  // IMG_4 (folders cut away) and IMG_5
    store.authorize_reclaim(run_id);
    const auto outcome = service.archive(request(), run_id);
    EXPECT_EQ(read_file(dest.path() / "2023/June/IMG_4.JPG"), "four");
    EXPECT_EQ(read_file(dest.path() / "2023/June/IMG_5.JPG"), "five");
    EXPECT_EQ(outcome.verified_resource_count, 2);
    // Six refused names give six failures, though none of them ever reached the archive stage.
    EXPECT_EQ(outcome.failed_resource_count, static_cast<std::int64_t>(std::size(refused)));
    EXPECT_EQ(outcome.reclaimed_asset_count, 1);  // only A5: A4 keeps a file that was never archived
    EXPECT_EQ(store.reclaimed_asset_ids(run_id), std::set<QString>{"A5"});
    const QString report = render_archive_report(*store.current_run(), store.report_entries_for_run(run_id));
    // Ten lines do not belong to a file, two are for archived files and six for refused ones, 18
    // in all. A raw line feed from the "line\nfeed.JPG" name would add one and break the count.
    EXPECT_EQ(report.count('\n'), 10 + 2 + static_cast<int>(std::size(refused)));
    EXPECT_EQ(report.count(QStringLiteral("Not archived\tpreview\t")), static_cast<int>(std::size(refused)));
}

TEST_F(ArchiveFlowTest, AnItemWithTwoFilesOfOneTypeIsArchivedAsFarAsItCanBeAndStaysInPhotos) {
    namespace h = photos_helper::testing;
    // The three files share resource type 1. The first in the list is taken and the other two are
    // refused with the same reason, whatever their names and contents.
    library.manifest["assets"].push_back(h::asset(
        "A6", 1, kJune + 180,
        {h::resource(1, "IMG_6.JPG", library.add_file("6", "six")), h::resource(1, "IMG_6b.JPG", library.add_file("6b", "other")),
         h::resource(1, "IMG_6c.JPG", library.add_file("6c", "third"))}));
    library.save();
    mode = ArchiveMode::archive_and_reclaim;
    std::vector<QString> issues;
    previewed(&issues);
    const QString reason = QString::fromLatin1(kSameTypeListedTwice);
    EXPECT_EQ(issues, (std::vector<QString>{"IMG_6b.JPG: " + reason, "IMG_6c.JPG: " + reason}));
    store.authorize_reclaim(run_id);
    const auto outcome = service.archive(request(), run_id);
    // The first file of the type keeps its own name and bytes; the others exist only in Photos.
    EXPECT_EQ(read_file(dest.path() / "2023/June/IMG_6.JPG"), "six");
    EXPECT_FALSE(fs::exists(dest.path() / "2023/June/IMG_6b.JPG"));
    EXPECT_FALSE(fs::exists(dest.path() / "2023/June/IMG_6c.JPG"));
    // The four files of the fixture's library plus IMG_6.JPG.
    EXPECT_EQ(outcome.verified_resource_count, 5);
    EXPECT_EQ(outcome.failed_resource_count, 2);
    // A6 is held back although one of its files was archived, because moving the item would take
    // the two refused files with it.
    EXPECT_EQ(store.reclaimed_asset_ids(run_id), (std::set<QString>{"A1", "A2", "A3"}));
    const QString report = render_archive_report(*store.current_run(), store.report_entries_for_run(run_id));
    // Columns are separated by tabs: result, stage, file name, archive path. An archived file
    // leaves the stage empty, and a refused one leaves the path empty.
    EXPECT_TRUE(report.contains(QStringLiteral("Copied successfully\t\tIMG_6.JPG\t2023/June/IMG_6.JPG\t"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Not archived\tpreview\tIMG_6b.JPG\t\t") + safe_issue_reason(reason)))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Not archived\tpreview\tIMG_6c.JPG\t"))) << report.toStdString();
}

// An in-process library for the reclaim batches. Like Photos, it moves a batch only when it holds every
// item of it, and it can lose the answer to a batch it took.
class CountingProvider : public PhotosProvider {
public:
    // Hands out ids padded to three digits, so number 7 becomes ID007 and text order equals number
    // order up to 999. The relative path is the bare file name, which puts the archived files at
    // the top of the destination. Stops early when the sink returns false.
    void resources_for(const ArchiveRequest&, const ShouldCancel&, const ResourceSink& sink) override {
        for (int i = 0; i < assets; ++i) {
            PhotoResource r;
            r.asset_id = QStringLiteral("ID%1").arg(i, 3, 10, QLatin1Char('0'));
            r.resource_id = r.asset_id + ":1";
            r.filename = r.asset_id + ".JPG";
            r.relative_path = base::to_path(r.filename);
            if (!sink({r, std::nullopt})) return;
        }
    }
    // The file's content is its own asset id, so a test can work out the expected bytes from the
    // name. The returned digest is computed from the same bytes that were written.
    QString export_resource(const PhotoResource& r, const fs::path& path, const ByteProgress&, const ShouldCancel&) override {
        base::write_file_atomically(path, r.asset_id.toStdString());
        return QString::fromLatin1(base::sha256_hex(r.asset_id.toStdString()));
    }
    // Matches the five bytes of an id such as ID000.
    std::int64_t estimate_resource_bytes(const PhotoResource&, const ShouldCancel&) override { return 5; }
    // The batch is noted first, so batches shows what was sent even when the call fails. Missing
    // items are checked before anything moves, which makes a batch all or nothing. The two
    // failures throw the same error with the same text, one before the move and one after it, so
    // the caller cannot tell from the error whether the items moved.
    void move_to_recently_deleted(const std::vector<QString>& ids) override {
        batches.push_back(ids);
        for (const auto& id : ids) {
            if (gone.count(id)) throw PhotoKitAssetsMissing(QStringLiteral("One or more assets no longer exist"));
        }
        if (die_before_next) {
            die_before_next = false;
            throw PhotoKitProviderError(QStringLiteral("PhotoKit helper failed."));
        }
        gone.insert(ids.begin(), ids.end());
        if (lose_next_answer) {
            lose_next_answer = false;
            throw PhotoKitProviderError(QStringLiteral("PhotoKit helper failed."));
        }
    }

    int assets = 0;
    // What was sent, in order, including calls that ended in an error; tests clear it to look at
    // one attempt alone.
    std::vector<std::vector<QString>> batches;
    std::set<QString> gone;  // in Recently Deleted, or removed by the person
    // Both switches turn themselves off when they fire, so a resumed archive meets a provider that
    // answers normally.
    bool lose_next_answer = false;
    bool die_before_next = false;
};

// Reclaims in batches of two, so that a handful of assets makes several batches.
class ReclaimTest : public ::testing::Test {
protected:
    // A previewed run over `count` assets.
    std::int64_t previewed_run(int count, ArchiveMode mode) {
        // Sets the asset count on the shared provider, so later calls for the same run see the
        // same library.
        provider.assets = count;
        const auto run = store.start_run(request(mode).cutoff, destination(), RawPolicy::raw_and_jpeg,
                                         EditPolicy::include_current_edits, LivePhotoPolicy::both,
                                         MediaPolicy::photos_and_videos, mode);
        service.preview(request(mode), run);
        return run;
    }
    ArchiveRequest request(ArchiveMode mode) const {
        return {.cutoff = QDate(2024, 1, 1), .destination = destination(), .archive_mode = mode};
    }
    // Tests that loop over several cases point this at a new folder for each, while the store,
    // provider and service stay the same.
    fs::path destination() const { return dest_override.value_or(dest.path()); }

    TempDataHome home;
    TempDir dest;
    std::optional<fs::path> dest_override;
    PhotoArchiveRunStore store{home.data_dir() / "app_state.sqlite"};
    CountingProvider provider;
    ArchiveService service{provider, store, {.reclaim_batch_size = 2}};
};

TEST_F(ReclaimTest, BatchesAndResumeAfterCancelAndAfterKill) {
    const auto run = previewed_run(5, ArchiveMode::archive_and_reclaim);
    // The local variable hides the method of the same name, hence the explicit this.
    const auto request = this->request(ArchiveMode::archive_and_reclaim);
    EXPECT_THROW(service.archive(request, run), ArchiveValueError);  // reclaim not confirmed
    store.authorize_reclaim(run);
    // True only while exactly one batch has been sent. The archive therefore runs through copying
    // and the first batch and stops before the second.
    EXPECT_THROW(service.archive(request, run, {}, [&] { return provider.batches.size() == 1; }), ArchiveCancelled);
    ASSERT_EQ(provider.batches.size(), 1u);
    EXPECT_EQ(provider.batches[0], (std::vector<QString>{"ID000", "ID001"}));
    EXPECT_EQ(store.run_status(run), ArchiveRunState::archive_canceled);
    // Tells a later resume that items are still waiting to be moved; it is false again once the
    // last batch is through.
    EXPECT_TRUE(store.current_run()->reclaim_pending);
    // The process is killed once the second batch is recorded: the run stays "archive_running".
    EXPECT_THROW(service.archive(request, run, {}, [&] { return provider.batches.size() == 2; }), ArchiveCancelled);
    store.mark_run(run, ArchiveRunState::archive_running);
    ASSERT_EQ(provider.batches.size(), 2u);
    EXPECT_EQ(provider.batches[1], (std::vector<QString>{"ID002", "ID003"}));
    EXPECT_EQ(store.reclaimed_asset_ids(run).size(), 4u);
    const auto outcome = service.archive(request, run);
    // Five items in batches of two make 2 + 2 + 1, and no id is sent twice across the three
    // attempts.
    ASSERT_EQ(provider.batches.size(), 3u);
    EXPECT_EQ(provider.batches[2], std::vector<QString>{"ID004"});
    // Counts the moves of this call only, ID004, whereas the verified count of 5 below covers the
    // whole run.
    EXPECT_EQ(outcome.reclaimed_asset_count, 1);
    EXPECT_EQ(store.run_status(run), ArchiveRunState::archive_completed);
    EXPECT_FALSE(fs::exists(dest.path() / ".quillmere-photo-archive"));
    EXPECT_EQ(outcome.verified_resource_count, 5);
    EXPECT_FALSE(store.current_run()->reclaim_pending);
}

TEST_F(ReclaimTest, ABatchWhoseAnswerWasLostIsSentAgainAloneAndMissingItemsCountAsMoved) {
    using Batches = std::vector<std::vector<QString>>;
    struct Case {
        const char* name;
        bool photos_took_it;               // the answer was lost after Photos moved the batch
        std::optional<QString> removed;  // an item of the batch the person deleted meanwhile
        Batches resumed;                   // what the resumed archive sends
    };
    // Traces what a resume sends. The unconfirmed pair goes out again as it was; if that reports a
    // missing item, its members are sent one by one and an id that is still missing counts as
    // moved. In the first case both are missing, in the last only ID001 is, and in the second the
    // pair simply goes through. The remaining batches follow unchanged.
    const std::vector<Case> cases = {
        {"taken", true, std::nullopt, {{"ID000", "ID001"}, {"ID000"}, {"ID001"}, {"ID002", "ID003"}, {"ID004"}}},
        {"never arrived", false, std::nullopt, {{"ID000", "ID001"}, {"ID002", "ID003"}, {"ID004"}}},
        {"never arrived, one item gone since", false, QStringLiteral("ID001"),
         {{"ID000", "ID001"}, {"ID000"}, {"ID001"}, {"ID002", "ID003"}, {"ID004"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        dest_override = folder.path();
        // The provider outlives each case and the ids repeat, so its record of moved items must be
        // emptied or the next case would find them all missing.
        provider.batches.clear();
        provider.gone.clear();
        const auto run = previewed_run(5, ArchiveMode::archive_and_reclaim);
        store.authorize_reclaim(run);
        (c.photos_took_it ? provider.lose_next_answer : provider.die_before_next) = true;
        EXPECT_THROW(service.archive(request(ArchiveMode::archive_and_reclaim), run), PhotoKitProviderError);
        EXPECT_EQ(store.run_status(run), ArchiveRunState::archive_failed);
        // The first pair is remembered as sent but not confirmed, and it is not yet counted as
        // reclaimed. That record is what lets the resume treat these two differently from the
        // rest.
        EXPECT_EQ(store.unconfirmed_reclaim_asset_ids(run), (std::set<QString>{"ID000", "ID001"}));
        EXPECT_TRUE(store.reclaimed_asset_ids(run).empty());
        if (c.removed) provider.gone.insert(*c.removed);
        // Drops the batch of the failed attempt, so that the comparison below sees just what the
        // resume sends.
        provider.batches.clear();
        const auto outcome = service.archive(request(ArchiveMode::archive_and_reclaim), run);
        EXPECT_EQ(provider.batches, c.resumed);
        // All five count for this call, including the items found to be missing, because none of
        // them had been confirmed before.
        EXPECT_EQ(outcome.reclaimed_asset_count, 5);
        EXPECT_EQ(store.run_status(run), ArchiveRunState::archive_completed);
        EXPECT_EQ(store.reclaimed_asset_ids(run).size(), 5u);
        EXPECT_TRUE(store.unconfirmed_reclaim_asset_ids(run).empty());
        EXPECT_EQ(provider.gone.size(), 5u);
    }
}

TEST_F(ReclaimTest, StartOverKeepsTheFilesOfEveryBatchHandedToPhotos) {
    const auto run = previewed_run(5, ArchiveMode::archive_and_reclaim);
    store.authorize_reclaim(run);
    // The first batch is confirmed, the second went out and its answer was lost.
    provider.batches.clear();
    EXPECT_THROW(service.archive(request(ArchiveMode::archive_and_reclaim), run, {},
                                 [&] {
                                     // The cancel callback serves as a hook here and never
                                     // cancels. It arms the lost answer once the first batch is
                                     // out, so the second is the one whose answer goes missing.
                                     provider.lose_next_answer = provider.batches.size() == 1;
                                     return false;
                                 }),
                 PhotoKitProviderError);
    ASSERT_EQ(provider.batches.size(), 2u);
    const auto outcome = cancel_run_workspace(*store.current_run(), store.database_path());
    EXPECT_TRUE(outcome.removed);
    // ID002 and ID003 are kept although their move was never confirmed: Photos may have taken
    // them, in which case the archived files are the remaining copies. ID004 was never sent, so
    // its file can go.
    EXPECT_EQ(outcome.kept_files, (std::vector<fs::path>{"ID000.JPG", "ID001.JPG", "ID002.JPG", "ID003.JPG"}));
    for (const char* kept : {"ID000.JPG", "ID001.JPG", "ID002.JPG", "ID003.JPG"}) {
        EXPECT_TRUE(fs::exists(dest.path() / kept)) << kept;
    }
    EXPECT_FALSE(fs::exists(dest.path() / "ID004.JPG"));
    EXPECT_FALSE(store.current_run().has_value());
}

TEST_F(ReclaimTest, AnItemWhoseArchivedFileIsGoneOrChangedIsNotSentAndIsReported) {
    const auto run = previewed_run(6, ArchiveMode::archive_and_reclaim);
    store.authorize_reclaim(run);
    // Paused once every file is proven, before the first batch.
    EXPECT_THROW(service.archive(request(ArchiveMode::archive_and_reclaim), run, {},
                                 [&] { return store.verified_resource_count(run) == 6; }),
                 ArchiveCancelled);
    ASSERT_TRUE(provider.batches.empty());
    // Four kinds of damage follow: ID001 is deleted, ID002 has another size, ID003 is a link and
    // ID004 is a directory. ID000 and ID005 stay as they were archived.
    fs::remove(dest.path() / "ID001.JPG");
    dest.write("ID002.JPG", "ID002 and more");
    fs::remove(dest.path() / "ID003.JPG");
    fs::create_symlink(dest.path() / "ID000.JPG", dest.path() / "ID003.JPG");  // the same size, but a link
    fs::remove(dest.path() / "ID004.JPG");
    fs::create_directory(dest.path() / "ID004.JPG");
    std::vector<QString> failed;
    // The callback sees just the four damaged files. The two intact ones were already verified in
    // the first attempt and are not reported again.
    const auto outcome = service.archive(request(ArchiveMode::archive_and_reclaim), run, {}, {},
                                         [&](const PhotoResource& r, ResourceState state, const QString& note) {
                                             EXPECT_EQ(state, ResourceState::failed);
                                             EXPECT_EQ(note, QString::fromLatin1(kArchivedCopyChanged));
                                             failed.push_back(r.asset_id);
                                         });
    EXPECT_EQ(failed, (std::vector<QString>{"ID001", "ID002", "ID003", "ID004"}));
    // Pairs are formed before the files are checked: ID000 with ID001, ID002 with ID003, ID004
    // with ID005. Dropping the damaged ones leaves one id, none and one id, which is why the two
    // survivors are not joined into a single batch.
    EXPECT_EQ(provider.batches, (std::vector<std::vector<QString>>{{"ID000"}, {"ID005"}}));
    EXPECT_EQ(outcome.reclaimed_asset_count, 2);
    EXPECT_EQ(outcome.failed_resource_count, 4);
    const QString report = render_archive_report(*store.current_run(), store.report_entries_for_run(run));
    // The failures are listed under the archive stage, as the preview had accepted these files.
    EXPECT_EQ(report.count(QStringLiteral("Not archived\tarchive\t")), 4) << report.toStdString();
    EXPECT_EQ(report.count(safe_issue_reason(QString::fromLatin1(kArchivedCopyChanged))), 4) << report.toStdString();
}

TEST_F(ReclaimTest, ConfirmedReclaimOfChosenAssetsGoesInBatches) {
    const auto run = previewed_run(3, ArchiveMode::copy_only);
    // The run is completed as a plain copy first; reclaiming chosen items is a separate later call
    // that needs its own confirmation phrase.
    service.archive(request(ArchiveMode::copy_only), run);
    EXPECT_THROW(service.reclaim(run, {"ID000"}, "move"), ArchiveValueError);
    // ID999 is not part of the run. The request is refused as a whole, so the valid ID000 beside
    // it is not sent either.
    EXPECT_THROW(service.reclaim(run, {"ID000", "ID999"}, "MOVE TO RECENTLY DELETED"), ArchiveValueError);
    EXPECT_TRUE(provider.batches.empty());
    service.reclaim(run, {"ID002", "ID000", "ID001"}, "MOVE TO RECENTLY DELETED");
    // The caller's order is kept, with no sorting by id, and is cut into batches of two.
    EXPECT_EQ(provider.batches, (std::vector<std::vector<QString>>{{"ID002", "ID000"}, {"ID001"}}));
    EXPECT_EQ(store.reclaimed_asset_ids(run), (std::set<QString>{"ID000", "ID001", "ID002"}));
}

// The run store's rows of a batch follow the index commit; a stop part-way still records every proven file.
TEST_F(ReclaimTest, AStopInsideABatchKeepsEveryProvenFileRecordedAndTheResumeFinishes) {
    const auto run = previewed_run(6, ArchiveMode::copy_only);
    int results = 0;
    // Six files fit into one batch, so stopping at the third result interrupts the batch after
    // some of its files have been reported.
    EXPECT_THROW(service.archive(request(ArchiveMode::copy_only), run, {}, [&] { return results == 3; },
                                 [&](const PhotoResource&, ResourceState, const QString&) { ++results; }),
                 ArchiveCancelled);
    EXPECT_EQ(store.verified_resource_count(run), 3);
    EXPECT_EQ(store.run_status(run), ArchiveRunState::archive_canceled);
    const auto outcome = service.archive(request(ArchiveMode::copy_only), run);
    EXPECT_EQ(outcome.verified_resource_count, 6);
    EXPECT_EQ(outcome.failed_resource_count, 0);
    EXPECT_EQ(read_file(dest.path() / "ID005.JPG"), "ID005");
}

// A crash after three files were published but before the index batch holding them committed: their index
// rows still say "planned", the run store "staging", the run "archive_running". The resume takes a file at
// its final path as archived only when it proves against the preview; anything else there stays refused
// and untouched, and so does an identical file that no earlier attempt of this archive can have written.
TEST_F(ReclaimTest, AResumeAfterACrashBeforeTheIndexCommitAdoptsOnlyProvenPublishedFiles) {
    // One starting state for the resume and whether ID001.JPG may be adopted from it.
    struct Case {
        const char* name;
        bool crashed;                        // an earlier attempt ran; else the file is there before any
        std::optional<std::string> content;  // what ID001.JPG then holds; absent: what the archive wrote
        bool preview_copy_left = false;      // the crash also fell before the preview copy was removed
        bool adopted;
    };
    // "ID0x1" has the five bytes of "ID001", so a check of the size alone would accept it. The
    // last case has the right bytes but no earlier attempt, and it must still be refused.
    const Case cases[] = {
        {"published copy", true, std::nullopt, false, true},
        {"published copy, preview copy left", true, std::nullopt, true, true},
        {"same size, other bytes", true, "ID0x1", false, false},
        {"other size", true, "ID001 and more", false, false},
        {"the person's identical file before any archive", false, "ID001", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        dest_override = folder.path();
        const auto run = previewed_run(4, ArchiveMode::copy_only);
        const auto request = this->request(ArchiveMode::copy_only);
        const fs::path file = folder.path() / "ID001.JPG";
        if (c.crashed) {
            int results = 0;
            EXPECT_THROW(service.archive(request, run, {}, [&] { return results == 3; },
                                         [&](const PhotoResource&, ResourceState, const QString&) { ++results; }),
                         ArchiveCancelled);
            // Turns the cancelled attempt into a crashed one. It had archived ID000 to ID002 and
            // committed their rows, so the index is set back to planned and, below, the store to
            // staging for the files that exist at their final path.
            auto index = base::Database::open(folder.path() / ".quillmere-photo-archive/index.sqlite");
            index.exec("UPDATE archive_resource SET state = 'planned', verified_at = NULL");
            for (const auto& r : store.candidates_for_run(run)) {
                if (fs::exists(folder.path() / r.relative_path)) store.set_resource_state(run, r, ResourceState::staging);
                if (c.preview_copy_left && r.asset_id == "ID001") {
                    // Puts a copy back at the staging path, so the resume finds the file both
                    // there and under its final name.
                    fs::copy_file(file, preview_staging_path(folder.path(), store.run_token(run), r.relative_path));
                }
            }
            store.mark_run(run, ArchiveRunState::archive_running);
        }
        if (c.content) {
            fs::remove(file);
            folder.write("ID001.JPG", *c.content);
        }
        // Taken after any replacement, so the inode belongs to the file the resume will find.
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        std::map<QString, QString> notes;
        const auto outcome = service.archive(request, run, {}, {},
                                             [&](const PhotoResource& r, ResourceState, const QString& note) {
                                                 notes[r.asset_id] = note;
                                             });
        // A refused ID001 does not hold up the others: the remaining three are still verified and
        // the run completes with one failure.
        EXPECT_EQ(outcome.verified_resource_count, c.adopted ? 4 : 3);
        EXPECT_EQ(outcome.failed_resource_count, c.adopted ? 0 : 1);
        EXPECT_EQ(notes["ID001"], c.adopted ? "Verified source and archive SHA-256 match."
                                            : "Archive destination already exists.");
        // Where the case names a content, exactly that must still be there; otherwise it is the
        // archive's own five bytes.
        EXPECT_EQ(read_file(file), c.content.value_or("ID001"));
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);  // never copied again, never replaced
        // An item whose file was refused is not offered for reclaiming, even when the file at its
        // path is byte for byte the same.
        EXPECT_EQ(store.reclaimable_asset_ids(run).size(), c.adopted ? 4u : 3u);
    }
}

// Each archived file reaches the disk before it gets its name and before the index or the run store records
// it, also when a batch of a hundred fills up; one whose sync fails is neither published nor claimed.
TEST_F(ReclaimTest, ArchivedFilesAreSyncedBeforeTheyAreRecordedAndAFailedSyncIsNotClaimed) {
    // What was true at the moment a file was synced, gathered from the file system, the index and
    // the store.
    struct Seen {
        std::string name;
        bool published = false;
        std::string index_state;
        std::string store_state;
    };
    // The sync callback can run on several threads; this guards both the list and the flag below.
    std::mutex mutex;
    std::vector<Seen> seen;
    bool fail_once = true;
    const std::system_error failure(EIO, std::generic_category(), "fsync");
    // Opens its own read-only connection on each call, so it sees only what the archive has
    // already committed. Returns "none" when the key has no row, which sets a missing record apart
    // from a planned one.
    const auto state = [](const fs::path& database, const char* sql, const std::string& key) {
        auto db = base::Database::open(database, {.create = false, .read_only = true});
        auto row = db.prepare(sql);
        row.bind_all(QString::fromStdString(key));
        return row.step() ? row.column_text(0) : std::string("none");
    };
    ArchiveService syncing(provider, store,
                           {.reclaim_batch_size = 2, .sync_archived_file = [&](int fd) {
                                struct stat file {};
                                EXPECT_EQ(::fstat(fd, &file), 0);
                                std::string name;
                                // The callback receives just a descriptor, so the name is found by
                                // looking for the directory entry with the same inode. lstat keeps
                                // a link from being taken for its target.
                                for (const auto& entry : fs::directory_iterator(dest.path())) {
                                    struct stat named {};
                                    if (::lstat(entry.path().c_str(), &named) == 0 && named.st_ino == file.st_ino) {
                                        name = entry.path().filename().string();
                                    }
                                }
                                // The copy's temporary, ".<name>.<12 hex digits>.quillmere-tmp".
                                if (name.starts_with('.') && name.size() > 28) name = name.substr(1, name.size() - 28);
                                // The 28 characters taken off above are the leading dot, the dot
                                // before the digits, the 12 digits and the 14 of ".quillmere-tmp".
                                // A temporary for ID050.JPG has 37 characters, and 9 are left. The
                                // final name should not exist yet at this point.
                                Seen s{name, fs::exists(fs::symlink_status(dest.path() / name)),
                                       state(dest.path() / ".quillmere-photo-archive/index.sqlite",
                                             "SELECT state FROM archive_resource WHERE relative_path = ?", name),
                                       state(store.database_path(),
                                             "SELECT archive_state FROM photo_archive_resource WHERE asset_id = ?",
                                             name.substr(0, 5))};
                                // Held to the end of the callback, so the syncs in this test also
                                // run one at a time.
                                std::lock_guard lock(mutex);
                                seen.push_back(s);
                                // The name is tested first, so the flag is spent on ID050.JPG
                                // alone. The entry was added before the throw, which is why the
                                // failed file still counts among the hundred seen.
                                if (name == "ID050.JPG" && std::exchange(fail_once, false)) throw failure;
                                base::fsync_fd(fd);
                            }});
    // One more than a hundred, so the first batch is full and ID100 is left for the resume.
    const auto run = previewed_run(101, ArchiveMode::copy_only);
    const auto request = this->request(ArchiveMode::copy_only);
    std::map<QString, QString> notes;
    int results = 0;
    const ResultSink note = [&](const PhotoResource& r, ResourceState, const QString& text) {
        notes[r.asset_id] = text;
        ++results;
    };
    // Stopped once the first hundred are stored.
    EXPECT_THROW(syncing.archive(request, run, {}, [&] { return results >= 100; }, note), ArchiveCancelled);
    ASSERT_EQ(seen.size(), 100u);
    for (const auto& s : seen) {
        EXPECT_FALSE(s.published) << s.name;
        EXPECT_EQ(s.index_state, "planned") << s.name;
        EXPECT_EQ(s.store_state, "staging") << s.name;
    }
    // The failed sync reaches the caller as that file's note, with the text of the thrown error,
    // and does not end the archive.
    EXPECT_EQ(notes["ID050"], QString::fromUtf8(failure.what()));
    EXPECT_EQ(store.verified_resource_count(run), 99);
    const fs::path index = dest.path() / ".quillmere-photo-archive/index.sqlite";
    const char* in_index = "SELECT state FROM archive_resource WHERE relative_path = ?";
    // The failed file's row stays planned while its neighbour ID049 is verified, so one bad sync
    // does not undo the rest of the batch.
    EXPECT_EQ(state(index, in_index, "ID050.JPG"), "planned");
    EXPECT_EQ(state(index, in_index, "ID049.JPG"), "verified");
    EXPECT_FALSE(fs::exists(dest.path() / "ID050.JPG"));

    seen.clear();
    const auto outcome = syncing.archive(request, run, {}, {}, note);
    EXPECT_EQ(outcome.verified_resource_count, 101);
    EXPECT_EQ(outcome.failed_resource_count, 0);
    std::vector<std::string> names;
    for (const auto& s : seen) {
        names.push_back(s.name);
        EXPECT_FALSE(s.published) << s.name;
        EXPECT_EQ(s.index_state, "planned") << s.name;
        // ID050 has a failed attempt behind it and ID100 has none, so the check asks only that
        // neither is already claimed as verified.
        EXPECT_NE(s.store_state, "verified") << s.name;
    }
    std::sort(names.begin(), names.end());
    // Only the file that failed and the one never reached are synced; the 99 verified files are
    // not written again. Sorting removes the effect of thread order.
    EXPECT_EQ(names, (std::vector<std::string>{"ID050.JPG", "ID100.JPG"}));
    EXPECT_EQ(read_file(dest.path() / "ID050.JPG"), "ID050");
}

// A failure after a file was proven, here in the caller's result callback, still leaves every file the index
// claims on disk under its name, and the resume finishes without copying any of them again.
TEST_F(ReclaimTest, AFailureMidBatchLeavesTheIndexClaimingOnlyPublishedFiles) {
    const auto run = previewed_run(4, ArchiveMode::copy_only);
    const auto request = this->request(ArchiveMode::copy_only);
    int results = 0;
    EXPECT_THROW(service.archive(request, run, {}, {},
                                 [&](const PhotoResource&, ResourceState, const QString&) {
                                     // The second file is already recorded when its result is
                                     // reported, so the exception stops the archive after that
                                     // record was made. It reaches the caller with its own type
                                     // and leaves the run as failed.
                                     if (++results == 2) throw std::runtime_error("the caller failed");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(store.run_status(run), ArchiveRunState::archive_failed);
    auto index = base::Database::open(dest.path() / ".quillmere-photo-archive/index.sqlite", {.read_only = true});
    auto rows = index.prepare("SELECT relative_path FROM archive_resource WHERE state = 'verified' ORDER BY 1");
    std::vector<std::string> claimed;
    while (rows.step()) claimed.push_back(rows.column_text(0));
    // ID001.JPG is claimed even though its own callback threw, and ID002.JPG and ID003.JPG, which
    // were not reported, are not claimed.
    EXPECT_EQ(claimed, (std::vector<std::string>{"ID000.JPG", "ID001.JPG"}));
    // The first five characters of the name are the expected content, since the provider writes
    // the asset id into the file.
    for (const auto& name : claimed) EXPECT_EQ(read_file(dest.path() / name), name.substr(0, 5));
    struct stat before {};
    ASSERT_EQ(::stat((dest.path() / "ID001.JPG").c_str(), &before), 0);
    const auto outcome = service.archive(request, run);
    EXPECT_EQ(outcome.verified_resource_count, 4);
    struct stat after {};
    ASSERT_EQ(::stat((dest.path() / "ID001.JPG").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ReclaimTest, ZeroBatchSizeIsRefused) {
    // Refused when the service is built, before any run can reach the reclaim step, because
    // batches of zero items would never work through the list.
    EXPECT_THROW(ArchiveService(provider, store, {.reclaim_batch_size = 0}), ArchiveValueError);
}

} // namespace
} // namespace quillmere::photo_archive

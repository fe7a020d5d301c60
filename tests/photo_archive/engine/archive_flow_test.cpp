#include "photo_archive/engine/archive_service.h"
#include "photo_archive/engine/photos_provider_client.h"
#include "photos_helper/helper_harness.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillmere::photo_archive {
namespace {

namespace fs = std::filesystem;
using photos_helper::testing::StandinFolder;
using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;

constexpr double kJune = 1686830400.5;  // 2023-06-15 12:00:00.5 UTC

class ArchiveFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("TZ", "UTC");
        tzset();
        env.set("QUILLMERE_PHOTOS_STANDIN_LIBRARY", library.path().string());
        namespace h = photos_helper::testing;
        library.manifest["assets"] = {
            h::asset("A1", 1, kJune, {h::resource(1, "IMG_1.JPG", library.add_file("1", "one"))}),
            h::asset("A2", 1, kJune + 60, {h::resource(1, "IMG_2.HEIC", library.add_file("2", std::string(3 << 20, 'x'))),
                                           h::resource(9, "IMG_2.MOV", library.add_file("2m", "motion"))}),
            h::asset("A3", 2, kJune + 120, {h::resource(2, "VID_3.MOV", library.add_file("3", "video"))})};
        library.save();
    }

    ArchiveRequest request() const {
        return {.cutoff = QDate(2024, 1, 1), .destination = dest.path(), .archive_mode = mode};
    }

    std::int64_t previewed(std::vector<QString>* issues = nullptr) {
        run_id = store.start_run(QDate(2024, 1, 1), dest.path(), RawPolicy::raw_and_jpeg,
                                 EditPolicy::include_current_edits, LivePhotoPolicy::both,
                                 MediaPolicy::photos_and_videos, mode);
        service.preview(request(), run_id, {}, {}, [&](const PhotoResource& r, const QString& reason) {
            if (issues) issues->push_back(r.filename + ": " + reason);
        });
        return run_id;
    }

    quillmere::testing::ScopedEnv env;
    StandinFolder library;
    TempDataHome home;
    TempDir dest;
    PhotoArchiveRunStore store{home.data_dir() / "app_state.sqlite"};
    MacOSPhotosProvider provider{QM_PHOTOS_HELPER_PATH};
    ArchiveService service{provider, store};
    std::int64_t run_id = 0;
    ArchiveMode mode = ArchiveMode::copy_only;
};

TEST_F(ArchiveFlowTest, CopyOnlyArchiveProvesEveryFileAndLeavesOnlyMedia) {
    previewed();
    EXPECT_EQ(store.run_status(run_id), ArchiveRunState::preview_completed);
    const auto outcome = service.archive(request(), run_id);
    EXPECT_EQ(outcome, (ArchiveOutcome{run_id, ArchiveMode::copy_only, 4, 0, 0}));
    EXPECT_EQ(read_file(dest.path() / "2023/June/IMG_1.JPG"), "one");
    EXPECT_EQ(read_file(dest.path() / "2023/June/IMG_2.HEIC"), std::string(3 << 20, 'x'));
    EXPECT_EQ(read_file(dest.path() / "2023/June/VID_3.MOV"), "video");
    struct stat status {};
    ASSERT_EQ(::stat((dest.path() / "2023/June/IMG_1.JPG").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1686830400);
    EXPECT_EQ(status.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(status.st_mode & 0111, 0u);
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dest.path())) top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"2023"});
    EXPECT_EQ(store.run_status(run_id), ArchiveRunState::archive_completed);
    EXPECT_THROW(service.archive(request(), run_id), ArchiveValueError);  // a completed run is not archived again
}

TEST_F(ArchiveFlowTest, RefusedExportSkipsOneFileAndOccupiedPathStaysUntouched) {
    library.manifest["assets"][2]["resources"][0]["error"] = "download refused";
    library.save();
    std::vector<QString> issues;
    previewed(&issues);
    EXPECT_EQ(issues, std::vector<QString>{"VID_3.MOV: File could not be downloaded from Photos."});
    dest.write("2023/June/IMG_1.JPG", "mine");
    std::vector<QString> notes;
    const auto outcome = service.archive(request(), run_id, {}, {}, [&](const PhotoResource& r, ResourceState, const QString& note) {
        notes.push_back(r.filename + ": " + note);
    });
    EXPECT_EQ(read_file(dest.path() / "2023/June/IMG_1.JPG"), "mine");
    EXPECT_EQ(outcome.verified_resource_count, 2);
    EXPECT_EQ(outcome.failed_resource_count, 2);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "IMG_1.JPG: Archive destination already exists."), notes.end());
    EXPECT_FALSE(fs::exists(dest.path() / "2023/June/VID_3.MOV"));
}

TEST_F(ArchiveFlowTest, ResumeAdoptsTheIndexWhenTheStoreWriteWasLost) {
    previewed();
    int results = 0;
    EXPECT_THROW(service.archive(request(), run_id, {}, [&] { return results >= 1; },
                                 [&](const PhotoResource&, ResourceState, const QString&) { ++results; }),
                 ArchiveCancelled);
    EXPECT_EQ(store.run_status(run_id), ArchiveRunState::archive_canceled);
    // The crash fell between the index write and the store write of the first file.
    const auto first = store.candidates_for_run(run_id).front();
    store.set_resource_state(run_id, first, ResourceState::staging);
    const fs::path first_path = dest.path() / first.relative_path;
    struct stat before {};
    ASSERT_EQ(::stat(first_path.c_str(), &before), 0);
    const auto outcome = service.archive(request(), run_id);
    EXPECT_EQ(outcome.verified_resource_count, 4);
    struct stat after {};
    ASSERT_EQ(::stat(first_path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not copied again
}

TEST_F(ArchiveFlowTest, ChangedSourceFailsTheRun) {
    previewed();
    fs::remove_all(dest.path() / ".quillmere-staging");
    library.add_file("2", "changed");
    EXPECT_THROW(service.archive(request(), run_id), SourceChangedError);
    EXPECT_EQ(store.run_status(run_id), ArchiveRunState::archive_failed);
}

TEST_F(ArchiveFlowTest, StartOverDeletesOnlyIntactOwnedFilesAndKeepsReclaimedOnes) {
    // Every file archived, then paused before the first reclaim batch: the workspace is still there.
    mode = ArchiveMode::archive_and_reclaim;
    previewed();
    store.authorize_reclaim(run_id);
    EXPECT_THROW(service.archive(request(), run_id, {}, [&] { return store.verified_resource_count(run_id) >= 4; }),
                 ArchiveCancelled);
    // An edit by the user: nothing is deleted.
    const auto run = *store.current_run();
    dest.write("2023/June/keep.txt", "user");
    const auto edited = dest.path() / "2023/June/IMG_1.JPG";
    ASSERT_TRUE(fs::exists(edited));
    std::string original = read_file(edited);
    fs::remove(edited);
    dest.write("2023/June/IMG_1.JPG", "edited");
    EXPECT_FALSE(cancel_run_workspace(run, store.database_path()).removed);
    EXPECT_TRUE(fs::exists(dest.path() / "2023/June/IMG_2.HEIC"));
    fs::remove(edited);
    dest.write("2023/June/IMG_1.JPG", original);
    // A reclaimed item keeps its archive copy.
    store.record_reclaim(run_id, {"A3"});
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

// An in-process library for the reclaim batches.
class CountingProvider : public PhotosProvider {
public:
    void resources_for(const ArchiveRequest&, const ShouldCancel&, const ResourceSink& sink) override {
        for (int i = 0; i < 250; ++i) {
            PhotoResource r;
            r.asset_id = QStringLiteral("ID%1").arg(i, 3, 10, QLatin1Char('0'));
            r.resource_id = r.asset_id + ":1";
            r.filename = r.asset_id + ".JPG";
            r.relative_path = r.filename.toStdString();
            if (!sink(r)) return;
        }
    }
    QString export_resource(const PhotoResource& r, const fs::path& path, const ByteProgress&, const ShouldCancel&) override {
        base::write_file_atomically(path, r.asset_id.toStdString());
        return QString::fromLatin1(base::sha256_hex(r.asset_id.toStdString()));
    }
    std::int64_t estimate_resource_bytes(const PhotoResource&, const ShouldCancel&) override { return 5; }
    void move_to_recently_deleted(const std::vector<QString>& ids) override { batches.push_back(ids); }
    std::vector<std::vector<QString>> batches;
};

TEST(ReclaimTest, BatchesOfHundredAndResumeAfterCancel) {
    TempDataHome home;
    TempDir dest;
    PhotoArchiveRunStore store(home.data_dir() / "app_state.sqlite");
    CountingProvider provider;
    ArchiveService service(provider, store);
    const ArchiveRequest request{.cutoff = QDate(2024, 1, 1), .destination = dest.path(),
                                 .archive_mode = ArchiveMode::archive_and_reclaim};
    const auto run = store.start_run(request.cutoff, dest.path(), RawPolicy::raw_and_jpeg, EditPolicy::include_current_edits,
                                     LivePhotoPolicy::both, MediaPolicy::photos_and_videos, ArchiveMode::archive_and_reclaim);
    service.preview(request, run);
    EXPECT_THROW(service.archive(request, run), ArchiveValueError);  // reclaim not confirmed
    store.authorize_reclaim(run);
    EXPECT_THROW(service.archive(request, run, {}, [&] { return provider.batches.size() == 1; }), ArchiveCancelled);
    ASSERT_EQ(provider.batches.size(), 1u);
    EXPECT_EQ(provider.batches[0].front(), "ID000");
    EXPECT_EQ(store.run_status(run), ArchiveRunState::archive_canceled);
    EXPECT_TRUE(store.current_run()->reclaim_pending);
    const auto outcome = service.archive(request, run);
    ASSERT_EQ(provider.batches.size(), 3u);
    EXPECT_EQ(provider.batches[1].size(), 100u);
    EXPECT_EQ(provider.batches[2].size(), 50u);
    EXPECT_EQ(provider.batches[1].front(), "ID100");
    EXPECT_EQ(outcome.reclaimed_asset_count, 150);
    EXPECT_EQ(outcome.verified_resource_count, 250);
    EXPECT_FALSE(store.current_run()->reclaim_pending);
}

} // namespace
} // namespace quillmere::photo_archive

// Runs stopped at every kind of moment (a thrown error or a real kill at a named point of the engine) and
// what a resume, a Start over, the next run or the next launch then makes of what was left.

#include "photo_archive/engine/archive_layout.h"
#include "photo_archive/engine/archive_service.h"
#include "photo_archive/engine/checkpoint.h"
#include "photo_archive/engine/destination_failure.h"
#include "photo_archive/engine/destination_workspace.h"
#include "photo_archive/engine/photos_provider_client.h"
#include "photo_archive/engine_stops.h"
#include "photos_helper/helper_harness.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "support/child_case.h"
#include "support/folder_swap_racer.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>

namespace quillmere::photo_archive {
namespace {

namespace fs = std::filesystem;
using photos_helper::testing::StandinFolder;
using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;
using testing::StopAt;
using testing::Stopped;

constexpr double kJune = 1686830400.5;  // 2023-06-15 12:00:00.5 UTC

// Counts the exports that reach the helper; `after_move` runs once Photos took a batch.
class CountingProvider : public PhotosProvider {
public:
    explicit CountingProvider(PhotosProvider& real) : real_(real) {}
    void resources_for(const ArchiveRequest& request, const ShouldCancel& cancel, const ResourceSink& sink) override {
        real_.resources_for(request, cancel, sink);
    }
    QString export_resource(const PhotoResource& r, const fs::path& path, const ByteProgress& progress,
                            const ShouldCancel& cancel) override {
        ++exports;
        return real_.export_resource(r, path, progress, cancel);
    }
    std::int64_t estimate_resource_bytes(const PhotoResource& r, const ShouldCancel& cancel) override {
        return real_.estimate_resource_bytes(r, cancel);
    }
    void move_to_recently_deleted(const std::vector<QString>& ids) override {
        real_.move_to_recently_deleted(ids);
        if (after_move) after_move();
    }
    int exports = 0;
    std::function<void()> after_move;

private:
    PhotosProvider& real_;
};

// Paths handed to a child process that works on the parent's run.
constexpr char kDestinationVariable[] = "QM_TEST_ARCHIVE_DESTINATION";
constexpr char kDatabaseVariable[] = "QM_TEST_ARCHIVE_DATABASE";
constexpr char kKillVariable[] = "QM_TEST_KILL_AT";  // "<point>:<nth>"
constexpr char kLibraryVariable[] = "QM_TEST_ARCHIVE_LIBRARY";

// Lazily unmounts what is mounted on `point` when its scope ends, so that a failed case leaves no mount
// over the folder its TempDir then removes.
struct UnmountedAtEnd {
    fs::path point;
    ~UnmountedAtEnd() { ::umount2(point.c_str(), MNT_DETACH); }
};

class InterruptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("TZ", "UTC");
        tzset();
        // A child case works on its parent's library.
        const char* parent_library = quillmere::testing::is_child_case() ? std::getenv(kLibraryVariable) : nullptr;
        env.set("QUILLMERE_PHOTOS_STANDIN_LIBRARY", parent_library ? parent_library : library.path().string());
        namespace h = photos_helper::testing;
        library.manifest["assets"] = {
            h::asset("A1", 1, kJune, {h::resource(1, "IMG_1.JPG", library.add_file("1", "one"))}),
            h::asset("A2", 1, kJune + 60, {h::resource(1, "IMG_2.HEIC", library.add_file("2", std::string(3 << 20, 'x'))),
                                           h::resource(9, "IMG_2.MOV", library.add_file("2m", "motion"))}),
            h::asset("A3", 2, kJune + 120, {h::resource(2, "VID_3.MOV", library.add_file("3", "video"))}),
            h::asset("A4", 1, kJune + 86400 * 40, {h::resource(1, "IMG_4.PNG", library.add_file("4", "four"))})};
        library.save();
    }

    ArchiveRequest request() const {
        return {.cutoff = QDate(2024, 1, 1), .destination = destination, .archive_mode = mode};
    }

    std::int64_t new_run() {
        return store.start_run(QDate(2024, 1, 1), destination, RawPolicy::raw_and_jpeg, EditPolicy::include_current_edits,
                               LivePhotoPolicy::both, MediaPolicy::photos_and_videos, mode);
    }

    std::int64_t previewed() {
        run_id = new_run();
        service.preview(request(), run_id);
        return run_id;
    }

    // Every entry below the destination, "/"-separated.
    std::set<std::string> tree() const {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(destination)) {
            found.insert(fs::relative(entry.path(), destination).generic_string());
        }
        return found;
    }

    std::set<std::string> archived_media() const {
        return {"2023", "2023/June", "2023/June/IMG_1.JPG", "2023/June/IMG_2.HEIC", "2023/June/IMG_2.MOV",
                "2023/June/VID_3.MOV", "2023/July", "2023/July/IMG_4.PNG"};
    }

    void expect_every_file_archived() const {
        EXPECT_EQ(tree(), archived_media());
        EXPECT_EQ(read_file(destination / "2023/June/IMG_1.JPG"), "one");
        EXPECT_EQ(base::sha256_hex(read_file(destination / "2023/June/IMG_2.HEIC")),
                  base::sha256_hex(std::string(3 << 20, 'x')));  // a mismatch prints digests, not 3 MiB
        EXPECT_EQ(read_file(destination / "2023/June/IMG_2.MOV"), "motion");
        EXPECT_EQ(read_file(destination / "2023/June/VID_3.MOV"), "video");
        EXPECT_EQ(read_file(destination / "2023/July/IMG_4.PNG"), "four");
    }

    // Runs `case_name` of this program in a child that sees this run's places; returns once it ended.
    int run_child(const std::string& case_name, const std::string& kill_at) {
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QM_TEST_CHILD_CASE"), QString::fromStdString(case_name));
        environment.insert(QString::fromLatin1(kDestinationVariable), base::to_qstring(destination));
        environment.insert(QString::fromLatin1(kDatabaseVariable), base::to_qstring(store.database_path()));
        environment.insert(QString::fromLatin1(kKillVariable), QString::fromStdString(kill_at));
        environment.insert(QString::fromLatin1(kLibraryVariable), base::to_qstring(library.path()));
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        // A killed child never removes its own temporary folders: they go below one this fixture removes.
        environment.insert(QStringLiteral("TMPDIR"), base::to_qstring(child_temporaries.path()));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=") + QString::fromStdString(case_name)});
        EXPECT_TRUE(child.waitForStarted(-1));
        child.waitForFinished(-1);
        child_output = child.readAll().toStdString();
        return child.exitStatus() == QProcess::CrashExit ? -1 : child.exitCode();
    }

    quillmere::testing::ScopedEnv env;
    TempDir child_temporaries;
    StandinFolder library;
    TempDataHome home;
    TempDir dest;
    fs::path destination = dest.path();  // the run's destination: `dest`, or a mount point over one
    PhotoArchiveRunStore store{home.data_dir() / "app_state.sqlite"};
    MacOSPhotosProvider provider{photos_helper::testing::helper_program()};
    ArchiveService service{provider, store};
    std::int64_t run_id = 0;
    ArchiveMode mode = ArchiveMode::copy_only;
    std::string child_output;
};

// An archive stopped after some files, then a Start over stopped after it removed one of them. Whatever the
// person picks next finishes: a resume archives again what is gone and counts only what is there, and a
// second Start over removes the rest, the folders the run made with it.
TEST_F(InterruptionTest, AStartOverStoppedPartWayCanBeResumedOrFinished) {
    enum class Next { resume, start_over };
    for (const Next next : {Next::resume, Next::start_over}) {
        SCOPED_TRACE(next == Next::resume ? "resume" : "start over");
        fs::remove_all(dest.path());
        fs::create_directory(dest.path());
        previewed();
        int results = 0;
        EXPECT_THROW(service.archive(request(), run_id, {}, [&] { return results >= 3; },
                                     [&](const PhotoResource&, ResourceState, const QString&) { ++results; }),
                     ArchiveCancelled);
        const auto run = *store.current_run();
        {
            StopAt stop("start_over_file_removed", 1);
            EXPECT_THROW(cancel_run_workspace(run, store.database_path()), Stopped);
        }
        if (next == Next::resume) {
            const auto outcome = service.archive(request(), run_id);
            EXPECT_EQ(outcome.verified_resource_count, 5);
            EXPECT_EQ(outcome.failed_resource_count, 0);
            expect_every_file_archived();
        } else {
            EXPECT_TRUE(cancel_run_workspace(run, store.database_path()).removed);
            EXPECT_EQ(tree(), std::set<std::string>{});
            EXPECT_TRUE(check_new_preview_destination(dest.path()).is_ready());
        }
    }
}

// What a stopped or discarded run leaves (its staging, its state without an archived file or with an index a
// kill left unmade, the year and month folders it made and left empty) never makes its folder "not empty";
// anything else still does.
TEST_F(InterruptionTest, ARunsOwnLeftoversLeaveTheFolderFreeForANewPreview) {
    struct Case {
        const char* name;
        std::function<void()> leave;
        bool ready;
    };
    // The run cannot be resumed (its index holds nothing of it), so the window discards it.
    const auto killed_making_its_index = [&](const std::string& kill_at) {
        run_id = new_run();
        ASSERT_EQ(run_child("InterruptionTest.WholeRunChild", kill_at), -1) << child_output;
        EXPECT_TRUE(fs::exists(dest.path() / ".quillmere-photo-archive" / "index.sqlite"));
        EXPECT_FALSE(assess_resume_destination(*store.current_run()).can_resume);
        EXPECT_TRUE(discard_run(store.database_path(), run_id));
    };
    const std::vector<Case> cases = {
        {"a run killed as it made its index", [&] { killed_making_its_index("index_file_created:1"); }, true},
        {"a run killed in the commit that made its index",
         [&] { killed_making_its_index("index_file_created:1:commit"); }, true},
        {"a preview with a failed export",
         [&] {
             library.manifest["assets"][2]["resources"][0]["error"] = "download refused";
             library.save();
             previewed();
         },
         true},
        {"an archive stopped and started over",
         [&] {
             previewed();
             int results = 0;
             EXPECT_THROW(service.archive(request(), run_id, {}, [&] { return results >= 2; },
                                          [&](const PhotoResource&, ResourceState, const QString&) { ++results; }),
                          ArchiveCancelled);
             // Its last folder was made, and is empty once its files are gone.
             fs::create_directories(dest.path() / "2023/July");
             EXPECT_TRUE(cancel_run_workspace(*store.current_run(), store.database_path()).removed);
         },
         true},
        {"a discarded preview", [&] { previewed(); discard_run(store.database_path(), run_id); }, true},
        {"a person's own empty folder", [&] { fs::create_directories(dest.path() / "Holidays"); }, false},
        {"a person's file in a month folder", [&] { dest.write("2023/June/mine.jpg", "mine"); }, false},
        {"an archived file", [&] { previewed(); service.archive(request(), run_id); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest.path());
        fs::create_directory(dest.path());
        library.manifest["assets"][2]["resources"][0].erase("error");
        library.save();
        c.leave();
        EXPECT_EQ(check_new_preview_destination(dest.path()).is_ready(), c.ready);
        if (!c.ready) continue;
        // The new preview takes the folder, and tries again what failed before.
        library.manifest["assets"][2]["resources"][0].erase("error");
        library.save();
        const auto preview = service.preview(request(), new_run());
        EXPECT_EQ(preview.resource_count, 5);
        const auto outcome = service.archive(request(), preview.run_id);
        EXPECT_EQ(outcome.verified_resource_count, 5);
        expect_every_file_archived();
    }
}

// The clean-up after a finished archive stopped at any point: the archive stays complete, and the next launch
// (or run) finishes the clean-up, leaving only the archive.
TEST_F(InterruptionTest, AStoppedCleanupIsFinishedLater) {
    for (const char* point : {"cleanup_staging_removed", "cleanup_index_removed"}) {
        SCOPED_TRACE(point);
        fs::remove_all(dest.path());
        fs::create_directory(dest.path());
        previewed();
        {
            StopAt stop(point, 1);
            EXPECT_EQ(service.archive(request(), run_id).verified_resource_count, 5);
        }
        EXPECT_EQ(store.run_status(run_id), ArchiveRunState::archive_completed);
        EXPECT_NE(tree(), archived_media());
        finish_run_cleanup(*store.current_run());
        EXPECT_EQ(tree(), archived_media());
    }
}

// A resume after a stop in the middle of an archive proves and takes every copy already made instead of
// exporting it from Photos again; each is the file that ends up archived.
TEST_F(InterruptionTest, AResumeTakesTheCopiesAlreadyMade) {
    struct Case {
        const char* point;
        int nth;
    };
    for (const auto& c : {Case{"archive_file_staged", 3}, Case{"archive_batch_published", 1}}) {
        SCOPED_TRACE(c.point);
        fs::remove_all(dest.path());
        fs::create_directory(dest.path());
        previewed();
        std::map<std::string, ino_t> measured;
        for (const auto& entry : fs::recursive_directory_iterator(dest.path() / ".quillmere-staging")) {
            struct stat status {};
            if (::lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                measured[entry.path().filename().string()] = status.st_ino;
            }
        }
        // A real kill: nothing unwinds, so the copies moved beside their final names stay there.
        EXPECT_EQ(run_child("InterruptionTest.ArchiveChild", std::string(c.point) + ":" + std::to_string(c.nth)), -1)
            << child_output;
        CountingProvider counting(provider);
        ArchiveService resumed(counting, store);
        const auto outcome = resumed.archive(request(), run_id);
        EXPECT_EQ(outcome.verified_resource_count, 5);
        EXPECT_EQ(counting.exports, 0);
        expect_every_file_archived();
        for (const char* name : {"2023/June/IMG_1.JPG", "2023/June/IMG_2.HEIC", "2023/July/IMG_4.PNG"}) {
            struct stat archived {};
            ASSERT_EQ(::stat((dest.path() / name).c_str(), &archived), 0) << name;
            EXPECT_EQ(archived.st_ino, measured[fs::path(name).filename().string() + ".part"]) << name;
        }
    }
}

// The archive of the parent's run, in a child process that the kill point ends.
TEST_F(InterruptionTest, ArchiveChild) {
    QM_CHILD_CASE_ONLY();
    const StopAt stop = StopAt::from_text(std::getenv(kKillVariable));
    PhotoArchiveRunStore parent_store(std::getenv(kDatabaseVariable));
    ArchiveRequest parent_request{.cutoff = QDate(2024, 1, 1), .destination = fs::path(std::getenv(kDestinationVariable))};
    ArchiveService parent_service(provider, parent_store);
    parent_service.archive(parent_request, parent_store.current_run()->run_id);
    ADD_FAILURE() << "the kill point was never reached";
}

// File names up to the 255-byte limit are archived: staging and temporary names fit beside them.
TEST_F(InterruptionTest, NamesUpToTheLimitAreArchived) {
    namespace h = photos_helper::testing;
    const std::string longest = std::string(247, 'n') + "\xc3\xa9.JPG" + "zz";  // 255 bytes
    const std::string long_video = std::string(247, 'v') + ".MOV";               // 251 bytes
    ASSERT_EQ(longest.size(), 255u);
    library.manifest["assets"] = {h::asset("L1", 1, kJune, {h::resource(1, longest, library.add_file("l1", "long"))}),
                                  h::asset("L2", 1, kJune + 1, {h::resource(1, long_video, library.add_file("l2", "v"))})};
    library.save();
    std::vector<QString> issues;
    run_id = new_run();
    service.preview(request(), run_id, {}, {}, [&](const PhotoResource& r, const QString& reason) {
        issues.push_back(r.filename + ": " + reason);
    });
    EXPECT_EQ(issues, std::vector<QString>{});
    const auto outcome = service.archive(request(), run_id);
    EXPECT_EQ(outcome.verified_resource_count, 2);
    EXPECT_EQ(read_file(dest.path() / "2023/June" / longest), "long");
    EXPECT_EQ(read_file(dest.path() / "2023/June" / long_video), "v");
    EXPECT_EQ(tree().size(), 4u);
}

// A helper started for an export ends with the app that started it, even when the app is killed while the
// helper waits on Photos: it never goes on writing beside a later run's own helper.
TEST_F(InterruptionTest, AKilledAppTakesItsHelperWithIt) {
    namespace h = photos_helper::testing;
    const fs::path fifo = library.path() / "files" / "slow";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    library.manifest["assets"] = {h::asset("S1", 1, kJune, {h::resource(1, "SLOW.JPG", "files/slow")})};
    library.save();
    run_id = new_run();
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QM_TEST_CHILD_CASE"), QStringLiteral("InterruptionTest.PreviewChild"));
    environment.insert(QString::fromLatin1(kDestinationVariable), base::to_qstring(dest.path()));
    environment.insert(QString::fromLatin1(kDatabaseVariable), base::to_qstring(store.database_path()));
    environment.insert(QString::fromLatin1(kLibraryVariable), base::to_qstring(library.path()));
    environment.insert(QStringLiteral("TMPDIR"), base::to_qstring(child_temporaries.path()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=InterruptionTest.PreviewChild")});
    ASSERT_TRUE(child.waitForStarted(-1));
    // Opening the FIFO for writing returns once the helper opened it to read the resource: it is exporting.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "part", 4), 4);
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished(-1);
    // With no helper left to read it, the FIFO has no reader: a write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool reader_gone = false;
    while (!reader_gone && std::chrono::steady_clock::now() < deadline) {
        reader_gone = ::write(writer, "more", 4) < 0 && errno == EPIPE;
        if (!reader_gone) std::this_thread::yield();
    }
    ::close(writer);
    EXPECT_TRUE(reader_gone) << "the helper outlived the app that started it";
}

TEST_F(InterruptionTest, PreviewChild) {
    QM_CHILD_CASE_ONLY();
    PhotoArchiveRunStore parent_store(std::getenv(kDatabaseVariable));
    ArchiveRequest parent_request{.cutoff = QDate(2024, 1, 1), .destination = fs::path(std::getenv(kDestinationVariable))};
    ArchiveService(provider, parent_store).preview(parent_request, parent_store.current_run()->run_id);
}


// The destination's disk leaves (a lazy unmount, as when it is unplugged) while a preview or an archive runs
// as an ordinary user who owns the mount point: the run stops with the destination-unavailable error and
// creates nothing under the bare mount point.
TEST_F(InterruptionTest, ADestinationThatLeftGetsNothingWrittenUnderItsMountPoint) {
    const auto child = quillmere::testing::run_child_case("InterruptionTest.DestinationLeavesChild",
                                                          {.private_mounts = true, .needs_ordinary_user = true});
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

TEST_F(InterruptionTest, DestinationLeavesChild) {
    QM_CHILD_CASE_ONLY();
    struct Case {
        const char* name;
        const char* point;
        bool previewed_first;
    };
    for (const auto& c : {Case{"preview", "preview_file_measured", false}, Case{"archive", "archive_file_staged", true}}) {
        SCOPED_TRACE(c.name);
        TempDir mount_point;  // the ordinary user owns the mount point and the disk mounted on it
        quillmere::testing::give_to_ordinary_user(mount_point.path());
        quillmere::testing::mount_tmpfs(mount_point.path(), 64 << 20);
        const fs::path disk = mount_point.path();
        quillmere::testing::give_to_ordinary_user(disk);
        quillmere::testing::give_to_ordinary_user(library.path());
        TempDir user_data;
        quillmere::testing::give_to_ordinary_user(user_data.path());
        const pid_t worker = ::fork();
        ASSERT_GE(worker, 0);
        if (worker == 0) {
            // The ordinary user's part runs in a process of its own, so that the next case starts as root.
            int failures = 0;
            const auto check = [&](bool ok, const char* what) {
                if (!ok) {
                    std::fprintf(stderr, "%s: %s\n", c.name, what);
                    ++failures;
                }
            };
            try {
                quillmere::testing::UnmountOnRequest unmounter(disk);
                quillmere::testing::become_ordinary_user();
                PhotoArchiveRunStore own_store(user_data.path() / "app_state.sqlite");
                ArchiveService own_service(provider, own_store);
                ArchiveRequest on_disk = request();
                on_disk.destination = disk;
                const auto id = own_store.start_run(QDate(2024, 1, 1), disk, RawPolicy::raw_and_jpeg,
                                                    EditPolicy::include_current_edits, LivePhotoPolicy::both,
                                                    MediaPolicy::photos_and_videos, mode);
                if (c.previewed_first) own_service.preview(on_disk, id);
                set_engine_checkpoint_hook([&, seen = 0](std::string_view at) mutable {
                    if (at == c.point && ++seen == 2) unmounter.unmount();
                });
                bool stopped = false;
                try {
                    if (c.previewed_first) {
                        own_service.archive(on_disk, id);
                    } else {
                        own_service.preview(on_disk, id);
                    }
                } catch (const ArchiveDestinationUnavailable&) {
                    stopped = true;
                }
                set_engine_checkpoint_hook({});
                check(stopped, "the run did not stop with the destination-unavailable error");
                std::error_code error;
                std::string created;
                for (const auto& entry : fs::recursive_directory_iterator(disk, error)) {
                    created += " " + fs::relative(entry.path(), disk).string();
                }
                check(created.empty() && !error, ("created under the bare mount point:" + created).c_str());
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s: %s\n", c.name, error.what());
                ++failures;
            }
            std::fflush(stderr);
            ::_exit(failures == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(worker, &status, 0), worker);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// The destination's disk leaves between two reclaim batches (a lazy unmount, run as an ordinary user who owns
// the mount point): the reclaim stops with the destination-unavailable error, no item is marked failed and
// nothing more leaves Photos; once the disk is back, a resume reclaims the rest.
TEST_F(InterruptionTest, ADestinationThatLeftDuringReclaimStopsIt) {
    const auto child = quillmere::testing::run_child_case("InterruptionTest.DestinationLeavesDuringReclaimChild",
                                                          {.private_mounts = true, .needs_ordinary_user = true});
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

TEST_F(InterruptionTest, DestinationLeavesDuringReclaimChild) {
    QM_CHILD_CASE_ONLY();
    namespace t = quillmere::testing;
    TempDir disk;
    TempDir mount_point;
    TempDir user_data;
    for (const auto& path : {disk.path(), mount_point.path(), user_data.path(), library.path()}) t::give_to_ordinary_user(path);
    t::bind_mount(disk.path(), mount_point.path());
    const UnmountedAtEnd unmount{mount_point.path()};
    destination = mount_point.path();
    mode = ArchiveMode::archive_and_reclaim;
    const fs::path deleted = library.path() / "state" / "recently_deleted.json";
    const auto recently_deleted = [&] {
        if (!fs::exists(deleted)) return std::set<std::string>{};
        const auto ids = nlohmann::json::parse(read_file(deleted));
        return std::set<std::string>(ids.begin(), ids.end());
    };
    // Each part runs in a process of its own that becomes the ordinary user; `part` counts its failures.
    const auto as_ordinary_user = [&](const std::function<void(int&)>& part) {
        const pid_t worker = ::fork();
        if (worker == 0) {
            int failures = 0;
            try {
                part(failures);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                ++failures;
            }
            std::fflush(stderr);
            ::_exit(failures == 0 ? 0 : 1);
        }
        int status = 0;
        return worker > 0 && ::waitpid(worker, &status, 0) == worker && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    const auto check = [](int& failures, bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "%s\n", what);
        ++failures;
    };
    EXPECT_TRUE(as_ordinary_user([&](int& failures) {
        t::UnmountOnRequest unmounter(mount_point.path());
        t::become_ordinary_user();
        PhotoArchiveRunStore own_store(user_data.path() / "app_state.sqlite");
        CountingProvider unplugging(provider);
        unplugging.after_move = [&] {
            if (std::exchange(unplugging.after_move, nullptr)) unmounter.unmount();
        };
        ArchiveService own_service(unplugging, own_store, {.reclaim_batch_size = 1});
        const auto id = own_store.start_run(QDate(2024, 1, 1), destination, RawPolicy::raw_and_jpeg,
                                            EditPolicy::include_current_edits, LivePhotoPolicy::both,
                                            MediaPolicy::photos_and_videos, mode);
        own_service.preview(request(), id);
        own_store.authorize_reclaim(id);
        bool stopped = false;
        try {
            own_service.archive(request(), id);
        } catch (const ArchiveDestinationUnavailable&) {
            stopped = true;
        }
        check(failures, stopped, "the reclaim did not stop with the destination-unavailable error");
        check(failures, own_store.failed_resource_count(id) == 0, "items were marked failed for a disk that left");
        check(failures, own_store.reclaimed_asset_ids(id) == std::set<QString>{QStringLiteral("A1")},
              "the reclaim went on past the batch before the disk left");
    }));
    EXPECT_EQ(recently_deleted(), std::set<std::string>{"A1"});
    t::bind_mount(disk.path(), mount_point.path());  // plugged in again
    EXPECT_TRUE(as_ordinary_user([&](int& failures) {
        t::become_ordinary_user();
        PhotoArchiveRunStore own_store(user_data.path() / "app_state.sqlite");
        const auto outcome = ArchiveService(provider, own_store).archive(request(), own_store.current_run()->run_id);
        check(failures, outcome.verified_resource_count == 5 && outcome.failed_resource_count == 0,
              "the resumed archive did not prove every file");
        check(failures, outcome.reclaimed_asset_count == 3, "the resume did not reclaim the items left");
    }));
    EXPECT_EQ(recently_deleted(), (std::set<std::string>{"A1", "A2", "A3", "A4"}));
    expect_every_file_archived();
}

// A stopped run whose destination can only be read by the time it is met again (its index still holds the
// journal of the write the stop cut short): the resume check says so and keeps the run, a resume refuses with
// the read-only message and changes nothing, and once the disk can be written again the resume rolls the
// journal back and goes on to the end.
TEST_F(InterruptionTest, AReadOnlyDestinationKeepsItsRunUntilItCanBeWritten) {
    const auto child =
        quillmere::testing::run_child_case("InterruptionTest.ReadOnlyDestinationChild", {.private_mounts = true});
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

TEST_F(InterruptionTest, ReadOnlyDestinationChild) {
    QM_CHILD_CASE_ONLY();
    namespace t = quillmere::testing;
    struct Case {
        const char* name;
        const char* kill_at;
        bool previewed_first;
    };
    for (const auto& c : {Case{"preview", "preview_file_measured:2:commit", false},
                          Case{"archive", "archive_batch_published:1:commit", true}}) {
        SCOPED_TRACE(c.name);
        TempDir disk;
        TempDir mount_point;
        t::bind_mount(disk.path(), mount_point.path());
        const UnmountedAtEnd unmount{mount_point.path()};
        destination = mount_point.path();
        run_id = c.previewed_first ? previewed() : new_run();
        ASSERT_EQ(run_child(c.previewed_first ? "InterruptionTest.ArchiveChild" : "InterruptionTest.WholeRunChild",
                            c.kill_at),
                  -1)
            << child_output;
        const fs::path journal = destination / ".quillmere-photo-archive" / "index.sqlite-journal";
        ASSERT_TRUE(fs::exists(journal));
        const ArchiveRunState stopped = store.run_status(run_id);

        t::make_read_only(destination);
        const auto before = t::tree_state(disk.path());
        const ResumeReadiness readiness = assess_resume_destination(*store.current_run());
        EXPECT_FALSE(readiness.destination_is_writable);
        EXPECT_TRUE(readiness.destination_is_available);
        EXPECT_FALSE(readiness.can_resume);
        try {
            if (c.previewed_first) {
                service.archive(request(), run_id);
            } else {
                service.preview(request(), run_id, {}, {}, {}, true);
            }
            ADD_FAILURE() << "a resume went on on a disk that can only be read";
        } catch (const ArchiveDestinationError& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("can only be read"))) << error.message().toStdString();
        }
        EXPECT_EQ(t::tree_state(disk.path()), before);
        EXPECT_NE(store.current_run(), std::nullopt);
        EXPECT_TRUE(stopped == ArchiveRunState::preview_running || stopped == ArchiveRunState::archive_running);

        t::lazy_unmount(destination);  // writable again
        t::bind_mount(disk.path(), destination);
        EXPECT_TRUE(assess_resume_destination(*store.current_run()).can_resume);
        if (!c.previewed_first) service.preview(request(), run_id, {}, {}, {}, true);
        const auto outcome = service.archive(request(), run_id);
        EXPECT_EQ(outcome.verified_resource_count, 5);
        EXPECT_EQ(outcome.failed_resource_count, 0);
        expect_every_file_archived();
    }
}

// Random kills through every phase (preview, archive, reclaim, clean-up, and a Start over of an archive
// stopped part-way), each followed by what the window would then do, to the end: every file archived and
// proven, each item of an archive-and-reclaim run in Recently Deleted once, nothing in staging or state and
// nothing else in the folder, which takes a new preview once its archive is moved away; or, after a Start
// over, nothing at all. QM_KILL_CAMPAIGN_ROUNDS sets the rounds (scripts/photo-archive-kill-campaign runs
// many and prints how the rounds were stopped).
TEST_F(InterruptionTest, RandomKillsEachResumedToTheEnd) {
    struct Phase {
        const char* point;
        int passes;  // how often a run passes the point
        bool reclaims = false;
        bool starts_over = false;
    };
    const Phase phases[] = {{"index_file_created", 1},
                            {"preview_file_measured", 5},
                            {"archive_file_staged", 5},
                            {"archive_batch_published", 1},
                            {"archive_batch_indexed", 1},
                            {"reclaim_batch_sent", 4, true},
                            {"reclaim_batch_recorded", 4, true},
                            {"cleanup_staging_removed", 1},
                            {"cleanup_index_removed", 1},
                            {"start_over_file_removed", 3, false, true}};
    const char* rounds_text = std::getenv("QM_KILL_CAMPAIGN_ROUNDS");
    const int rounds = rounds_text ? std::atoi(rounds_text) : 6;
    std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
    const fs::path deleted = library.path() / "state" / "recently_deleted.json";
    std::map<std::string, int> figures;
    for (int round = 0; round < rounds; ++round) {
        const Phase& phase = phases[random() % std::size(phases)];
        mode = phase.reclaims || random() % 2 ? ArchiveMode::archive_and_reclaim : ArchiveMode::copy_only;
        // A kill in the middle of the index commit leaves a hot journal for the resume to roll back.
        const bool in_commit = random() % 3 == 0;
        const std::string kill_at = std::string(phase.point) + ":" + std::to_string(1 + random() % phase.passes) +
                                    (in_commit ? ":commit" : "");
        SCOPED_TRACE(kill_at + (mode == ArchiveMode::archive_and_reclaim ? " (archive and reclaim)" : ""));
        fs::remove_all(dest.path());
        fs::create_directory(dest.path());
        fs::remove_all(library.path() / "state");
        run_id = new_run();
        if (mode == ArchiveMode::archive_and_reclaim) store.authorize_reclaim(run_id);
        const int code = run_child(phase.starts_over ? "InterruptionTest.StartOverChild" : "InterruptionTest.WholeRunChild",
                                   kill_at);
        EXPECT_TRUE(code == -1 || code == 0) << child_output;
        ++figures[code == -1 ? std::string(phase.point) + (in_commit ? " (index commit)" : "") : "finished unkilled"];

        // What the window then offers, taken to the end.
        ArchiveService resumed(provider, store, {.reclaim_batch_size = 1});
        std::optional<ArchiveRun> run = store.current_run();
        if (phase.starts_over && run && random() % 2) {
            EXPECT_TRUE(cancel_run_workspace(*run, store.database_path()).removed);  // Start over again
            run = store.current_run();
        }
        if (!run) {
            ++figures["started over"];
            EXPECT_EQ(tree(), std::set<std::string>{});
            EXPECT_TRUE(check_new_preview_destination(dest.path()).is_ready());
            continue;
        }
        bool resuming = true;
        if (run->status != ArchiveRunState::archive_completed && !assess_resume_destination(*run).can_resume) {
            // Only a run stopped before its index was made: the window discards it, and what it left never
            // blocks the new preview.
            ++figures["could not be resumed, previewed anew"];
            EXPECT_EQ(run->status, ArchiveRunState::preview_running);
            EXPECT_TRUE(discard_run(store.database_path(), run_id));
            EXPECT_TRUE(check_new_preview_destination(dest.path()).is_ready());
            run_id = new_run();
            if (mode == ArchiveMode::archive_and_reclaim) store.authorize_reclaim(run_id);
            resuming = false;
        }
        if (store.run_status(run_id) == ArchiveRunState::preview_running) {
            resumed.preview(request(), run_id, {}, {}, {}, resuming);
        }
        if (store.run_status(run_id) != ArchiveRunState::archive_completed) resumed.archive(request(), run_id);
        finish_run_cleanup(*store.current_run());
        EXPECT_EQ(store.run_status(run_id), ArchiveRunState::archive_completed);

        // Each file archived and proven, or failed with its true reason: in an archive-and-reclaim run a file
        // that a stopped Start over removed fails its item, which stays in Photos.
        const std::map<std::string, std::string> contents = {
            {"2023/June/IMG_1.JPG", "one"}, {"2023/June/IMG_2.HEIC", std::string(3 << 20, 'x')},
            {"2023/June/IMG_2.MOV", "motion"}, {"2023/June/VID_3.MOV", "video"}, {"2023/July/IMG_4.PNG", "four"}};
        std::set<std::string> archived;
        std::set<std::string> whole_items = {"A1", "A2", "A3", "A4"};
        for (const auto& entry : store.report_entries_for_run(run_id)) {
            const std::string path = entry.resource.relative_path.generic_string();
            if (entry.state == ResourceState::verified) {
                EXPECT_EQ(base::sha256_hex(read_file(destination / path)), base::sha256_hex(contents.at(path))) << path;
                for (fs::path part = path; !part.empty(); part = part.parent_path()) archived.insert(part.generic_string());
                continue;
            }
            ++figures["file failed, its item kept in Photos"];
            EXPECT_TRUE(phase.starts_over && mode == ArchiveMode::archive_and_reclaim) << path;
            EXPECT_EQ(entry.issue_reason,
                      QStringLiteral("The archived copy is missing or changed, so the item stays in Photos."));
            EXPECT_FALSE(fs::exists(destination / path)) << path;
            whole_items.erase(entry.resource.asset_id.toStdString());
        }
        // Nothing else, but a year or month folder that a failed file left empty.
        for (const auto& path : tree()) {
            if (archived.count(path)) continue;
            EXPECT_TRUE(fs::is_directory(destination / path) && fs::is_empty(destination / path)) << path;
        }
        std::vector<std::string> moved;
        if (fs::exists(deleted)) moved = nlohmann::json::parse(read_file(deleted)).get<std::vector<std::string>>();
        std::sort(moved.begin(), moved.end());
        const std::vector<std::string> reclaimed = mode == ArchiveMode::archive_and_reclaim
                                                       ? std::vector<std::string>(whole_items.begin(), whole_items.end())
                                                       : std::vector<std::string>{};
        EXPECT_EQ(moved, reclaimed);
        fs::remove_all(dest.path() / "2023");  // the archive moved away: what is left takes a new preview
        EXPECT_TRUE(check_new_preview_destination(dest.path()).is_ready());
    }
    std::string summary = "rounds " + std::to_string(rounds) + ":";
    for (const auto& [how, count] : figures) summary += " " + how + " " + std::to_string(count) + ";";
    std::printf("%s\n", summary.c_str());
}

// The parent's run in a child process: preview, archive (with its reclaim) and clean-up in one go, until the
// kill point ends it.
TEST_F(InterruptionTest, WholeRunChild) {
    QM_CHILD_CASE_ONLY();
    const StopAt stop = StopAt::from_text(std::getenv(kKillVariable));
    PhotoArchiveRunStore parent_store(std::getenv(kDatabaseVariable));
    const auto run = *parent_store.current_run();
    const ArchiveRequest parent_request{.cutoff = QDate(2024, 1, 1), .destination = run.destination,
                                        .archive_mode = run.archive_mode};
    ArchiveService parent_service(provider, parent_store, {.reclaim_batch_size = 1});
    parent_service.preview(parent_request, run.run_id);
    parent_service.archive(parent_request, run.run_id);
}

// The parent's run in a child process: an archive paused after three files, then a Start over, until the kill
// point ends it.
TEST_F(InterruptionTest, StartOverChild) {
    QM_CHILD_CASE_ONLY();
    PhotoArchiveRunStore parent_store(std::getenv(kDatabaseVariable));
    const auto run = *parent_store.current_run();
    const ArchiveRequest parent_request{.cutoff = QDate(2024, 1, 1), .destination = run.destination,
                                        .archive_mode = run.archive_mode};
    ArchiveService parent_service(provider, parent_store);
    parent_service.preview(parent_request, run.run_id);
    int results = 0;
    EXPECT_THROW(parent_service.archive(parent_request, run.run_id, {}, [&] { return results >= 3; },
                                        [&](const PhotoResource&, ResourceState, const QString&) { ++results; }),
                 ArchiveCancelled);
    const StopAt stop = StopAt::from_text(std::getenv(kKillVariable));
    cancel_run_workspace(*parent_store.current_run(), parent_store.database_path());
}

} // namespace
} // namespace quillmere::photo_archive

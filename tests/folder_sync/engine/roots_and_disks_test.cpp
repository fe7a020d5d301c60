// The roots of a sync as the world breaks them: one folder reached by two names, a target disk that leaves
// during a run, and folders the ordinary user cannot read. Each case runs alone in a child process (a private
// mount namespace, or the ordinary user), and skips where the machine cannot give it one.

#include "engine_fixture.h"

#include "folder_sync/engine/run/run_store.h"
#include "folder_sync/engine/run/sync_flow.h"
#include "errors/sync_errors.h"

#include "base/paths.h"
#include "support/child_case.h"
#include "support/error_capture.h"

#include <atomic>
#include <optional>

#include <sys/stat.h>

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;
using quillmere::base::to_qstring;
using quillmere::testing::expect_error;
using quillmere::testing::read_file;

namespace {

// Shared state of the child cases. The store keeps its database under tree.out, so it must be
// declared after tree, and wait stands in for real waiting: its list of sleeps shows afterwards
// whether the engine tried to wait.
class RootsTest : public ::testing::Test {
protected:
    SyncTree tree;
    Recorder recorder;
    FakeWait wait;
    FolderSyncRunStore store{tree.out / "app_state.sqlite"};

    // A preview of the folders as they are now, stored and confirmed, and a sync run made from it.
    std::int64_t confirmed_run(const SyncConfig& config) {
        // The order matters: the preview is begun to get its reference, completed with the result
        // of a real scan, and then named by the sync run, whose id the caller passes on as
        // sync_run_id.
        const FolderSyncRunRef preview = store.begin_preview_run(config);
        store.complete_preview_run(preview.id, run_preview(config, {.wait_timing = wait.timing()}));
        return store.start_sync_run(config, preview);
    }
    // Without a run id the sync is not tied to a stored preview, which is enough where it is
    // refused before it acts. The list of reconnect delays is empty and the retry pause does
    // nothing, so neither adds real waiting to a case.
    FolderSyncOptions options(std::optional<std::int64_t> run_id = std::nullopt) {
        return {.stream = recorder.sink(),
                .progress = recorder.progress_callback(),
                .should_cancel = [] { return false; },
                .activity = recorder.activity_callback(),
                .log_file = RunLogFile::none(),
                .sync_run_id = run_id,
                .reconnect_delays = {},
                .wait_timing = wait.timing(),
                .retry_pause = [](double) {}};
    }
    // An error without details gives a text that matches no expected code, so the comparison fails
    // readably instead of reading an empty optional.
    QString error_code(const SyncError& error) {
        return error.failure_details() ? error.failure_details()->error_code : QStringLiteral("<no details>");
    }
};

// Makes a folder readable again when the case ends, however it ends, so that it can be removed.
struct Readable {
    // Make one only after the folder's rights have been taken away. As a local of the test body it
    // is destroyed before the fixture's tree, which then can be cleaned up.
    explicit Readable(fs::path folder) : folder(std::move(folder)) {}
    ~Readable() { ::chmod(folder.c_str(), 0755); }
    fs::path folder;
};

// Name is the full suite and test name of a case ending in Child. A skip in the child becomes a
// skip here with the same reason, and a failure prints the child's output. GTEST_SKIP returns from
// this function only, so a caller that loops over names goes on to the next one.
void expect_child_passes(const char* name, const quillmere::testing::ChildCaseOptions& options) {
    const auto child = quillmere::testing::run_child_case(name, options);
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << name << "\n" << child.output;
}

// ---- one folder under two names ----

TEST_F(RootsTest, ATargetThatReachesTheSourceThroughABindMountIsRefusedChild) {
    // Stands before any mount, so that the work below is left to the child process with its own
    // mounts.
    QM_CHILD_CASE_ONLY();
    const fs::path parent = tree.dir.path() / "p";
    const fs::path source = parent / "src";
    tree.write(source, "keep.txt", "mine");
    fs::create_directories(source / "inner");
    const fs::path view_of_parent = tree.dir.mkdir("view-of-parent");
    const fs::path view_of_source = tree.dir.mkdir("view-of-source");
    // A bind mount is not a link: resolving the path of either view leads to no name under p, so
    // comparing resolved paths would find no overlap. Only the identity of the folders themselves
    // shows it. The source has to exist before it can be mounted elsewhere.
    quillmere::testing::bind_mount(parent, view_of_parent);
    quillmere::testing::bind_mount(source, view_of_source);
    struct Case {
        const char* name;
        fs::path target;
    };
    // The targets lie around, at, and inside the source. The last one does not exist yet, so it
    // has no identity of its own to compare, and only its existing parent shows that it would land
    // in the source.
    const Case cases[] = {
        {"a bind mount of the source's parent", view_of_parent},
        {"the source itself under another name", view_of_source},
        {"a folder inside the source, reached through its parent's bind", view_of_parent / "src" / "inner"},
        {"a new folder that would be made inside the source", view_of_parent / "src" / "new-backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A preview of such a pair is refused just like a real sync, already while the
        // configuration is built.
        for (const bool dry_run : {true, false}) {
            const auto error = expect_error<SyncError>(
                [&] { tree.config_for(source, c.target, {.dry_run = dry_run, .delete_extra_target_files = true}); });
            EXPECT_EQ(error_code(error), "validation_overlapping_roots");
            EXPECT_EQ(error.message(), "Source and target folders must not be the same or nested inside each other: " +
                                           to_qstring(source) + " / " + to_qstring(c.target));
        }
        // A configuration that did not come through the builder is refused by the engine before it acts.
        SyncConfigFields fields = tree.config().fields();
        // Starts from the fields of a valid configuration and swaps both the paths and the
        // matching locations, so that the two descriptions of each root agree and the overlap is
        // what remains to be refused.
        fields.source = source;
        fields.target = c.target;
        fields.delete_extra_target_files = true;
        fields.source_location = quillmere::storage::local_folder_location(source);
        fields.target_location = quillmere::storage::local_folder_location(c.target);
        const SyncConfig config(fields);
        EXPECT_EQ(error_code(expect_error<SyncError>([&] { folder_sync(config, options()); })),
                  "validation_overlapping_roots");
        EXPECT_EQ(error_code(expect_error<SyncError>([&] { run_preview(config, {.wait_timing = wait.timing()}); })),
                  "validation_overlapping_roots");
    }
    // Lists files only, as the missing inner folder in the expected value shows, so the new folder
    // needs its own check on the next line.
    EXPECT_EQ(files_below(parent), (std::vector<std::string>{"src/keep.txt"}));
    EXPECT_FALSE(fs::exists(source / "new-backup"));
}

// Belongs to another suite than the child case, so no RootsTest fixture is built in the parent
// process.
TEST(RootMountsTest, ATargetThatReachesTheSourceThroughABindMountIsRefused) {
    expect_child_passes("RootsTest.ATargetThatReachesTheSourceThroughABindMountIsRefusedChild",
                        {.private_mounts = true});
}

// ---- a target disk that leaves during a run ----

TEST_F(RootsTest, ATargetWhoseDiskLeftIsNeverWrittenUnderItsMountPointChild) {
    QM_CHILD_CASE_ONLY();
    using quillmere::testing::UnmountOnRequest;
    // Nine files with a batch size of 2 leave most of the copying still to do when the disk goes
    // after the first one.
    for (const char* folder : {"a", "b", "c"}) {
        for (int i = 0; i < 3; ++i) tree.source_file(std::string(folder) + "/f" + std::to_string(i), folder);
    }
    const fs::path top = tree.dir.mkdir("disk-top");
    const fs::path below = tree.dir.mkdir("disk-below");
    const fs::path fresh = tree.dir.mkdir("disk-fresh");
    // The ordinary user owns the bare mount points as well as the disks on them.
    quillmere::testing::give_to_ordinary_user(tree.dir.path());
    // Each disk is a tmpfs of 4 << 20 bytes, or 4 MiB. Mounting hides the bare folder below, which
    // comes back into view under the same path once the disk is gone.
    for (const fs::path& disk : {top, below, fresh}) quillmere::testing::mount_tmpfs(disk, 4 << 20);
    fs::create_directories(below / "backup");
    // The first call reached the bare folders only. The roots of the new disks and the backup
    // folder were made since then, so they have to be handed over as well.
    quillmere::testing::give_to_ordinary_user(tree.dir.path());
    // Must be built before the process gives up its rights on the next line, since an ordinary
    // user could not unmount the disks later.
    UnmountOnRequest leave_top(top), leave_below(below), leave_fresh(fresh);
    quillmere::testing::become_ordinary_user();
    struct Case {
        const char* name;
        UnmountOnRequest* leave;
        fs::path target;
        fs::path mount_point;
        int workers;
        bool leaves_before_sync;  // else once the first file's bytes are copied
    };
    const Case cases[] = {
        {"the mount point itself, one copy at a time", &leave_top, top, top, 1, false},
        {"a folder below it, copies prepared ahead", &leave_below, below / "backup", below, 4, false},
        {"a folder still to be made on it, the disk gone before the sync", &leave_fresh, fresh / "backup", fresh, 1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyncConfig config = with_workers(tree.config_for(tree.src, c.target, {.batch_size = 2}), c.workers);
        // The preview runs while the disk is still mounted, in the last case too, so the sync
        // starts from a confirmed state that has since stopped being true.
        FolderSyncOptions o = options(confirmed_run(config));
        std::atomic<bool> left = false;
        if (c.leaves_before_sync) {
            left = true;
            c.leave->unmount();
        }
        o.after_content = [&](const std::string&) {
            // The hook may run on several workers at once. exchange returns the earlier value, so
            // just the first caller sees false and unmounts; where the disk left before the sync,
            // the flag is already true and the hook does nothing.
            if (!left.exchange(true)) c.leave->unmount();
        };
        std::optional<SyncError> error;
        // Caught by hand rather than with expect_error, so that the mount point is looked at even
        // if the sync ends without an error.
        try {
            folder_sync(config, o);
        } catch (const SyncError& thrown) {
            error = thrown;
        }
        // Shows that the disk really went: had no file been copied, the hook would not have run
        // and the checks below would prove nothing.
        EXPECT_TRUE(left);
        // The path now names the bare folder, which the ordinary user may write to. A copy that
        // simply made its parent folders again would succeed and leave files here.
        EXPECT_EQ(files_below(c.mount_point), std::vector<std::string>{}) << "written under the bare mount point";
        EXPECT_TRUE(error) << "the sync ended as if the target were still there";
        // Moves on to the next disk, because the checks below read the error.
        if (!error) continue;
        EXPECT_EQ(error_code(*error), "sync_roots_unavailable");
        ASSERT_TRUE(error->failure_details());
        EXPECT_EQ(error->failure_details()->safe_message,
                  "Sync paused because the target folder stayed unavailable. Reconnect it and try again.");
    }
}

TEST(TargetDiskTest, ATargetWhoseDiskLeftIsNeverWrittenUnderItsMountPoint) {
    expect_child_passes("RootsTest.ATargetWhoseDiskLeftIsNeverWrittenUnderItsMountPointChild",
                        {.private_mounts = true, .needs_ordinary_user = true});
}

// ---- folders the ordinary user cannot read ----

TEST_F(RootsTest, ASourceFolderThatCannotBeReadIsNamedAndTheSyncIsNotCompleteChild) {
    QM_CHILD_CASE_ONLY();
    tree.source_file("a.txt", "a");
    tree.source_file("pub/b.txt", "b");
    for (int i = 0; i < 3; ++i) tree.source_file("private/p" + std::to_string(i), "p");
    quillmere::testing::give_to_ordinary_user(tree.dir.path());
    quillmere::testing::become_ordinary_user();
    // Done after the change of user, because root reads a folder whatever its mode says. The user
    // owns the folder by now and so may change its mode.
    ASSERT_EQ(::chmod((tree.src / "private").c_str(), 0), 0);
    const Readable again(tree.src / "private");

    const SyncConfig config = tree.config();
    const auto error = expect_error<SyncError>([&] { folder_sync(config, options(confirmed_run(config))); });
    EXPECT_EQ(error_code(error), "sync_source_folders_unreadable");
    ASSERT_TRUE(error.failure_details());
    EXPECT_TRUE(error.failure_details()->safe_message.contains("private"))
        << error.failure_details()->safe_message.toStdString();
    // What could be read is copied all the same.
    EXPECT_EQ(files_below(tree.dst), (std::vector<std::string>{"a.txt", "pub/b.txt"}));
    // Without this the loop below would pass on an empty list.
    EXPECT_FALSE(recorder.messages().empty());
    for (const QString& message : recorder.messages()) EXPECT_NE(message, "Sync complete");
}

TEST_F(RootsTest, ARootThatCannotBeReadIsSaidAtOnceChild) {
    QM_CHILD_CASE_ONLY();
    tree.source_file("a.txt", "a");
    quillmere::testing::give_to_ordinary_user(tree.dir.path());
    quillmere::testing::become_ordinary_user();
    struct Case {
        const char* name;
        fs::path root;
        const char* code;
        const char* side;
    };
    const Case cases[] = {
        {"the source", tree.src, "source_folder_unreadable", "source"},
        {"the target", tree.dst, "target_folder_unreadable", "target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(c.root.c_str(), 0), 0);
        // Ends with each round, so the source is readable again when the target's turn comes and
        // just one root is closed at a time.
        const Readable again(c.root);
        // A new recorder for each root, so that the check for no messages sees this preview alone.
        Recorder seen;
        const SyncConfig config = tree.config({.dry_run = true});
        const auto error = expect_error<SyncError>([&] {
            run_preview(config, {.progress = seen.progress_callback(), .activity = seen.activity_callback(),
                                 .wait_timing = wait.timing()});
        });
        EXPECT_EQ(error_code(error), c.code);
        ASSERT_TRUE(error.failure_details());
        EXPECT_EQ(error.failure_details()->safe_message,
                  QStringLiteral("The %1 folder %2 cannot be read (Permission denied). Check its permissions, then run "
                                 "Preview again.")
                      .arg(c.side, to_qstring(c.root)));
        // A root that is there but closed will not come back by waiting, so the preview has to
        // fail without a single sleep.
        EXPECT_TRUE(wait.sleeps.empty()) << "waited as if a disk were unplugged";
        EXPECT_TRUE(seen.messages().empty());
    }
}

TEST(UnreadableFoldersTest, AsTheOrdinaryUser) {
    for (const char* name : {"RootsTest.ASourceFolderThatCannotBeReadIsNamedAndTheSyncIsNotCompleteChild",
                             "RootsTest.ARootThatCannotBeReadIsSaidAtOnceChild"}) {
        expect_child_passes(name, {.needs_ordinary_user = true});
    }
}

} // namespace

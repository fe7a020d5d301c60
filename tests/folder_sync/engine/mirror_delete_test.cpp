/*
 * Runs delete_target_only_files on real files in a temporary tree and checks what goes, what
 * stays, what is counted and reported, and how a failure or a cancel ends it. A test puts files
 * under tree.dst, passes relative paths, then compares the disk, the returned count and the lines
 * the Recorder gathered through the logger and the progress callback. Two of the tests run their
 * case serially and again with four workers, and their pooled round passes an empty ShouldCancel.
 */
#include "engine_fixture.h"

#include "support/error_capture.h"

#include "folder_sync/engine/copy/mirror_delete.h"
#include "errors/sync_errors.h"

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;

namespace {

class MirrorDeleteTest : public ::testing::Test {
protected:
    SyncTree tree;
    Recorder recorder;
    // Members are initialised in the order they are declared: the logger takes its sink from
    // recorder and config comes from tree, so both must stay below those two.
    Logger logger{std::nullopt, recorder.sink()};
    SyncConfig config = tree.config();
    const ShouldCancel never = [] { return false; };
};

TEST_F(MirrorDeleteTest, DeletesFilesAndTheFoldersTheyEmptyButNeverTheRoot) {
    tree.target_file("a/b/c.txt");
    tree.target_file("a/d.txt");
    // Not in the list passed below, so keep still holds something once gone.txt is deleted and has
    // to survive, while a/b and then a become empty and go.
    tree.target_file("keep/.DS_Store");
    tree.target_file("keep/gone.txt");
    // Empty before the call, so no deletion empties it and it has to stay.
    fs::create_directories(tree.dst / "empty-before");
    EXPECT_EQ(delete_target_only_files(config, rel({"a/b/c.txt", "a/d.txt", "keep/gone.txt"}), logger, never,
                                       recorder.progress_callback()),
              3);
    EXPECT_FALSE(fs::exists(tree.dst / "a"));
    EXPECT_TRUE(fs::exists(tree.dst / "keep/.DS_Store"));
    EXPECT_TRUE(fs::is_directory(tree.dst / "empty-before"));
    EXPECT_TRUE(fs::is_directory(tree.dst));
    // One line comes before the first deletion and one after each path, so three paths give four
    // lines.
    EXPECT_EQ(recorder.details(LABEL_DELETING_TARGET_ONLY),
              (std::vector<QString>{"3 files queued", "1 deleted; 1 of 3 checked", "2 deleted; 2 of 3 checked",
                                    "3 deleted; 3 of 3 checked"}));
    EXPECT_EQ(recorder.details(LABEL_TARGET_CLEANUP_COMPLETE), std::vector<QString>{"3 files deleted"});
    EXPECT_TRUE(recorder.logged("Deleted target-only files: 3"));

    // The last file of the root goes; the root stays.
    tree.target_file("only.txt");
    delete_target_only_files(config, rel({"only.txt"}), logger);
    EXPECT_TRUE(fs::is_directory(tree.dst));
}

TEST_F(MirrorDeleteTest, FilesAlreadyGoneAndLinks) {
    const fs::path outside = tree.dir.write("outside/victim.txt", "keep");
    fs::create_symlink(outside, tree.dst / "link.txt");
    fs::create_directories(tree.dst / "folder.txt");
    // Three paths are checked and one is deleted: gone.txt does not exist, folder.txt is a
    // directory, and link.txt is removed as a link while the file it points to stays.
    EXPECT_EQ(delete_target_only_files(config, rel({"gone.txt", "link.txt", "folder.txt"}), logger, never,
                                       recorder.progress_callback()),
              1);
    EXPECT_FALSE(fs::exists(tree.dst / "link.txt"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_directory(tree.dst / "folder.txt"));
    // Index 0 is the queued line. After gone.txt nothing has been deleted yet, and the text then
    // leaves out the deleted part instead of saying 0 deleted.
    EXPECT_EQ(recorder.details(LABEL_DELETING_TARGET_ONLY)[1], "1 of 3 files checked");

    Recorder empty;
    EXPECT_EQ(delete_target_only_files(config, {}, logger, never, empty.progress_callback()), 0);
    EXPECT_EQ(empty.details(LABEL_DELETING_TARGET_ONLY), std::vector<QString>{"0 files queued"});
    EXPECT_EQ(empty.progress().back().progress.total, 0);
}

TEST_F(MirrorDeleteTest, AParentFolderSwappedForALinkIsNotDeletedThrough) {
    // The link made below points at outside, two levels above this file, so a plain lookup of
    // a/deep/x.txt would reach it.
    const fs::path outside = tree.dir.write("outside/deep/x.txt", "keep");
    for (bool pooled : {false, true}) {
        SCOPED_TRACE(pooled);
        // In the second round a is the link from the first; remove_all takes away the link itself
        // and does not enter the folder behind it.
        fs::remove_all(tree.dst / "a");
        // The scan saw a/deep/x.txt in a real folder; then a was replaced by a link to a folder elsewhere.
        fs::create_symlink(outside.parent_path().parent_path(), tree.dst / "a");
        const auto error = quillmere::testing::expect_error<SyncError>([&] {
            delete_target_only_files(with_workers(config, pooled ? 4 : 1), rel({"a/deep/x.txt", "a/deep/y.txt"}), logger,
                                     pooled ? ShouldCancel{} : never);
        });
        ASSERT_TRUE(error.failure_details());
        EXPECT_EQ(error.failure_details()->error_code, "sync_delete_failed");
        EXPECT_TRUE(fs::exists(outside));
        EXPECT_TRUE(fs::is_symlink(tree.dst / "a"));
    }
}

TEST_F(MirrorDeleteTest, StopsAtTheFirstFileItCannotDelete) {
    // A name longer than the file system allows cannot even be looked at.
    const std::string unreadable = std::string(300, 'n') + ".txt";
    tree.target_file("first.txt");
    tree.target_file("last.txt");
    for (bool pooled : {false, true}) {
        // The serial round deletes this file, so the pooled round needs it again; last.txt is
        // still there from before the loop.
        tree.target_file("first.txt");
        const auto error = quillmere::testing::expect_error<SyncError>([&] {
            delete_target_only_files(with_workers(config, pooled ? 4 : 1), rel({"first.txt", unreadable.c_str(), "last.txt"}), logger,
                                     pooled ? ShouldCancel{} : never);
        });
        EXPECT_EQ(error.message(), "Target cleanup failed.");
        ASSERT_TRUE(error.failure_details());
        EXPECT_EQ(error.failure_details()->error_code, "sync_delete_failed");
        EXPECT_EQ(error.failure_details()->safe_message, "Sync could not delete one or more target-only files.");
        EXPECT_EQ(error.failure_details()->backend, "builtin");
        EXPECT_TRUE(error.cause());
        EXPECT_FALSE(fs::exists(tree.dst / "first.txt"));
        // With four workers another thread may have deleted last.txt before the failure was seen,
        // so nothing is claimed about it there.
        if (!pooled) {
            EXPECT_TRUE(fs::exists(tree.dst / "last.txt"));  // serial: later paths untouched
        }
    }
}

TEST_F(MirrorDeleteTest, PooledDeletionWithoutACancelCheck) {
    RelativePaths paths;
    for (int i = 0; i < 40; ++i) {
        // Forty files fall into four folders of ten, and neighbours in the list lie in different
        // ones: i = 5 gives d1/f5, i = 6 gives d2/f6.
        const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
        tree.target_file(name);
        paths.emplace_back(name);
    }
    EXPECT_EQ(delete_target_only_files(with_workers(config, 4), paths, logger, {}, recorder.progress_callback()), 40);
    EXPECT_TRUE(files_below(tree.dst).empty());
    EXPECT_EQ(recorder.details(LABEL_DELETING_TARGET_ONLY).back(), "40 deleted; 40 of 40 checked");
}

TEST_F(MirrorDeleteTest, CancelBetweenTwoFiles) {
    for (const char* name : {"a", "b", "c"}) tree.target_file(name);
    int checks = 0;
    // The first check counts to 1 and lets a go; the second counts to 2 and stops the run before
    // b. A second check ahead of the first file would leave a in place and fail the next line.
    EXPECT_THROW(delete_target_only_files(config, rel({"a", "b", "c"}), logger, [&] { return ++checks > 1; }), SyncCancelled);
    EXPECT_EQ(files_below(tree.dst), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(recorder.logged("Sync canceled by user."));
}

} // namespace

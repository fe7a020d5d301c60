/*
 * Runs delete_duplicate_group() on groups that match real files in a temporary folder or items of
 * a fake cloud provider, then checks both the DeleteResult and what is left behind. The local
 * tests build a group, change the disk or set up the fake trash, and then delete, so the records
 * describe an earlier state than the one the deletion meets. Together they fix which files go to
 * the trash, when a refused file is deleted permanently and when a file must stay. The cloud tests
 * identify items by item id, since two items may share one path.
 */
#include "duplicate_finder/engine/duplicate_group_deletion.h"

#include "base/paths.h"
#include "errors/storage_error.h"
#include "support/qt_printers.h"
#include "support/fake_provider.h"
#include "support/fake_trash.h"
#include "support/folder_swap_racer.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace quillmere::duplicate_finder;
using quillmere::testing::FakeOp;
using quillmere::testing::FakeProvider;
using quillmere::testing::FakeTrash;
using quillmere::testing::TempDir;
using quillmere::base::to_qstring;

namespace {

// Sets access and modification time to whole seconds; a fraction in the argument is cut off. The
// ASSERT leaves only this helper when it fails, so the calling test carries on with the failure
// recorded.
void set_mtime(const fs::path& path, double seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// An edit after the scan: new bytes, and either the same size (only the time moves) or another size at
// the recorded time.
void edit(const DuplicateFileRecord& record, bool same_size) {
    // "DATA" has the 4 bytes of the original "data", while "changed data" has 12. The temporary
    // stream is closed at the end of this statement, so its write cannot move the time again after
    // set_mtime() below.
    std::ofstream(record.path.path(), std::ios::trunc) << (same_size ? "DATA" : "changed data");
    // In the same-size case the time stays at the moment of writing, far from the recorded 100 or
    // so seconds after the epoch, and is the only sign of the edit besides the bytes.
    if (!same_size) set_mtime(record.path, record.modified_time);
}

// Fixture for local files. The fake trash and the scanned root are sibling folders inside one
// temporary folder, so a trashed file lies outside the root.
class LocalDeletionTest : public ::testing::Test {
protected:
    // Declared first because the initializers of trash and root call dir.path().
    TempDir dir;
    FakeTrash trash{dir.path() / "bin"};
    fs::path root = dir.path() / "root";

    // Files on disk as their records describe them, as right after a scan.
    DuplicateGroup group_of(const std::vector<std::string>& names) {
        // The size matches the 4 bytes of "data" written below. The digest is a fixed label, not a
        // hash of the content.
        DuplicateGroup group{.digest = "d", .size = 4, .files = {}};
        // Each file gets its own time: for {"a", "b", "c"} the records and the disk both say 100,
        // 101 and 102.
        double t = 100;
        for (const auto& name : names) {
            const auto p = dir.write("root/" + name, "data");
            set_mtime(p, t);
            group.files.push_back({.path = p, .size = 4, .modified_time = t++});
        }
        return group;
    }
    // Deletes with the fake trash and the fixture's root. An empty cancel callback, the default,
    // means the run is not cancelled.
    DeleteResult run(const DuplicateGroup& group, const fs::path& keep, quillmere::ShouldCancel cancel = {}) {
        return delete_duplicate_group(group, keep, {.should_cancel = std::move(cancel), .scanned_root = root, .trash = &trash});
    }
};

// A member that disappeared before the cleanup is reported as missing, not as a failure, and does
// not hold up the rest of the group.
TEST_F(LocalDeletionTest, OneAlreadyGoneIsMissingTheOtherIsTrashed) {
    const auto group = group_of({"a", "b", "c"});
    fs::remove(group.files[0].path);
    const auto result = run(group, group.files[2].path);
    EXPECT_EQ(result.kept_file, group.files[2].path);
    EXPECT_EQ(result.trashed_files, (std::vector<fs::path>{group.files[1].path}));
    ASSERT_EQ(result.missing_files.size(), 1u);
    EXPECT_EQ(result.missing_files[0].reason, "missing before cleanup");
    EXPECT_TRUE(fs::exists(group.files[2].path));
    EXPECT_EQ(trash.taken, (std::vector<fs::path>{group.files[1].path}));
    EXPECT_FALSE(result.used_permanent_delete_fallback);
}

// Without the chosen keep, deleting the others could remove the last copy, so the whole group is
// left alone. Zero batch runs show that the keep is checked before the trash is asked for
// anything.
TEST_F(LocalDeletionTest, KeepRemovedByHandDeletesNothing) {
    const auto group = group_of({"a", "b"});
    fs::remove(group.files[1].path);
    const auto result = run(group, group.files[1].path);
    EXPECT_TRUE(result.selected_keep_missing);
    EXPECT_EQ(result.selected_keep_missing_reason, "Selected file to keep is missing. Rerun Scan for duplicates.");
    EXPECT_FALSE(result.kept_file);
    EXPECT_TRUE(result.trashed_files.empty());
    EXPECT_EQ(result.missing_files.size(), 1u);
    EXPECT_TRUE(fs::exists(group.files[0].path));
    EXPECT_EQ(trash.batch_runs, 0);
}

// Unlike the case above, no member is left to protect, so the missing keep is not flagged
// separately and both files are simply listed as missing.
TEST_F(LocalDeletionTest, EverythingGoneIsAllMissingWithoutAKeep) {
    const auto group = group_of({"a", "b"});
    for (const auto& f : group.files) fs::remove(f.path);
    const auto result = run(group, group.files[1].path);
    EXPECT_FALSE(result.selected_keep_missing);
    EXPECT_FALSE(result.kept_file);
    EXPECT_EQ(result.missing_files.size(), 2u);
}

TEST_F(LocalDeletionTest, RefusedTrashFallsBackToPermanentDelete) {
    const auto group = group_of({"a", "b", "c"});
    // The trash refuses a but takes b, so one run has to report the two files in different lists
    // and still set the fallback flag.
    trash.refuse_only = {group.files[0].path};
    const auto result = run(group, group.files[2].path);
    EXPECT_EQ(result.trashed_files, (std::vector<fs::path>{group.files[1].path}));
    EXPECT_EQ(result.permanently_deleted_files, (std::vector<fs::path>{group.files[0].path}));
    EXPECT_TRUE(result.used_permanent_delete_fallback);
    EXPECT_FALSE(fs::exists(group.files[0].path));
    EXPECT_TRUE(fs::exists(group.files[2].path));
}

TEST_F(LocalDeletionTest, AMemberChangedSinceTheScanStaysEvenWhenTheTrashRefuses) {
    for (const bool same_size : {true, false}) {
        SCOPED_TRACE(same_size ? "same size" : "other size");
        // Each round starts from fresh files, because the previous one edited a and deleted b for
        // good.
        fs::remove_all(root);
        const auto group = group_of({"a", "b", "c"});
        // A refusing trash opens the way to permanent deletion. The unchanged b takes it, which
        // proves that a stayed because of its edit and not because the fallback was idle.
        trash.refuse = true;
        edit(group.files[0], same_size);
        const auto result = run(group, group.files[2].path);
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].path, group.files[0].path);
        EXPECT_EQ(result.failures[0].reason, "delete failed: changed since the scan");
        EXPECT_EQ(quillmere::testing::read_file(group.files[0].path), same_size ? "DATA" : "changed data");
        EXPECT_EQ(result.permanently_deleted_files, (std::vector<fs::path>{group.files[1].path}));
    }
}

TEST_F(LocalDeletionTest, AKeepChangedSinceTheScanLeavesTheGroupAlone) {
    const auto group = group_of({"a", "b"});
    // With the size unchanged, the recorded time has to reveal the edit. A changed keep may no
    // longer be a copy of the others, so it cannot stand in for them.
    edit(group.files[1], /*same_size=*/true);
    const auto result = run(group, group.files[1].path);
    EXPECT_TRUE(result.selected_keep_missing);
    EXPECT_EQ(result.selected_keep_missing_reason,
              "Selected file to keep changed since the scan. Rerun Scan for duplicates.");
    EXPECT_FALSE(result.kept_file);
    // The refusal is reported through selected_keep_missing and its reason, not as a failure of a
    // single file.
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(fs::exists(group.files[0].path));
    EXPECT_EQ(trash.batch_runs, 0);
}

TEST_F(LocalDeletionTest, AFileEditedWhileTheTrashRunsIsNotRemovedForGood) {
    const auto group = group_of({"a", "b"});
    trash.refuse = true;
    // The edit happens inside the trash run, after the checks made before it. A file therefore has
    // to be compared with its record once more between the refusal and the permanent delete, or
    // the new content would be lost.
    trash.on_move = [&](const fs::path& path) {
        if (path == group.files[0].path) edit(group.files[0], /*same_size=*/true);
    };
    const auto result = run(group, group.files[1].path);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].reason, "delete failed: changed since the scan");
    EXPECT_TRUE(trash.removed_for_good.empty());
    EXPECT_EQ(quillmere::testing::read_file(group.files[0].path), "DATA");
}

// A timeout is handled differently from a refusal: the file stays and is reported, with no
// permanent delete, while b is still trashed as usual.
TEST_F(LocalDeletionTest, ATimedOutTrashRunIsAFailureNeverAPermanentDelete) {
    const auto group = group_of({"a", "b", "c"});
    trash.time_out_only = {group.files[0].path};
    const auto result = run(group, group.files[2].path);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].path, group.files[0].path);
    EXPECT_EQ(result.failures[0].reason, "delete failed: the system trash did not finish in time; the file was kept");
    EXPECT_TRUE(fs::exists(group.files[0].path));
    EXPECT_TRUE(trash.removed_for_good.empty());
    EXPECT_FALSE(result.used_permanent_delete_fallback);
    EXPECT_EQ(result.trashed_files, (std::vector<fs::path>{group.files[1].path}));
}

TEST_F(LocalDeletionTest, CancellationIsNoticedAfterTheBatch) {
    const auto group = group_of({"a", "b", "c"});
    trash.refuse = true;
    // The callback asks for cancellation from the start, yet one batch is expected to run before
    // the exception. Since the trash refuses, a still exists afterwards only if the permanent
    // delete was not begun.
    EXPECT_THROW(run(group, group.files[2].path, [] { return true; }), DuplicateScanCancelled);
    EXPECT_EQ(trash.batch_runs, 1);
    EXPECT_TRUE(fs::exists(group.files[0].path));
}

// Three members are replaced by things that still exist under the recorded paths, so a plain
// existence check would let them through.
TEST_F(LocalDeletionTest, OnlyRegularFilesInsideTheRootAreRemoved) {
    auto group = group_of({"a", "b", "sub/c", "d"});
    // Same name and content as sub/c, so the path root/sub/c still leads to a 4-byte regular file
    // once sub is a link.
    const auto outside = dir.write("elsewhere/c", "data");
    // b became a link to a file outside; sub became a link to another folder; d became a folder.
    fs::remove(group.files[1].path);
    fs::create_symlink(outside, group.files[1].path);
    fs::remove_all(root / "sub");
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "sub");
    fs::remove(group.files[3].path);
    fs::create_directory(group.files[3].path);

    const auto result = run(group, group.files[0].path);
    EXPECT_TRUE(result.trashed_files.empty());
    ASSERT_EQ(result.failures.size(), 3u);
    for (const auto& f : result.failures) {
        // The outside file also has another time than the record of sub/c, but the expected reason
        // is the location, not the change since the scan.
        EXPECT_EQ(f.reason, "delete failed: no longer a regular file inside the scanned folder");
    }
    EXPECT_TRUE(fs::exists(outside));
    // Nothing qualified for deletion, so the trash is not started with an empty batch.
    EXPECT_EQ(trash.batch_runs, 0);
}

TEST_F(LocalDeletionTest, FailureOfOneFileDoesNotStopTheOthers) {
    const auto group = group_of({"a", "b", "c"});
    trash.refuse = true;
    // The permanent delete of a fails with a system error after the trash has refused it. The
    // reason must carry the path and the system's text, and b must still be deleted.
    trash.removal_errors = {{group.files[0].path, std::errc::device_or_resource_busy}};
    const auto result = run(group, group.files[2].path);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].reason,
              "delete failed: " + to_qstring(group.files[0].path) + ": Device or resource busy");
    EXPECT_EQ(result.permanently_deleted_files, (std::vector<fs::path>{group.files[1].path}));
}

// A member's folder swapped for a link to a folder holding a file of the same name, size and time, while the
// group is deleted: the member goes (to the trash, or for good when the trash refuses) or is kept with a
// reason; the outside file is never touched.
TEST_F(LocalDeletionTest, ASwappedFolderNeverLeadsTheDeletionOutside) {
    // The system round below uses the real trash code, so the data home is a temporary one, and
    // its Trash folder can be inspected at the end.
    quillmere::testing::TempDataHome home;
    const fs::path outside = dir.path() / "elsewhere";
    enum class Trash { fake, refusing, system };
    for (const Trash kind : {Trash::fake, Trash::refusing, Trash::system}) {
        SCOPED_TRACE(static_cast<int>(kind));
        int removed = 0;
        // Where the swap falls within a deletion depends on timing, so many rounds are run to hit
        // different moments.
        for (int round = 0; round < 30; ++round) {
            fs::remove_all(root);
            fs::remove_all(outside);
            const auto group = group_of({"keep/a.jpg", "sub/a.jpg"});
            const fs::path twin = dir.write("elsewhere/a.jpg", "data");
            // With equal size and time, comparing the file with its record cannot tell the twin
            // from the member. Only how the folder is reached can.
            set_mtime(twin, group.files[1].modified_time);
            const auto before = quillmere::testing::tree_state(outside);
            trash.refuse = kind == Trash::refusing;
            // Declared outside the block so that it outlives the racer, which must be finished
            // before the checks start.
            DeleteResult result;
            {
                quillmere::testing::FolderSwapRacer racer(root / "sub", outside);
                racer.start();
                // A null trash selects the system trash; the other two kinds use the fake one,
                // either taking or refusing.
                result = delete_duplicate_group(group, group.files[0].path,
                                                {.scanned_root = root,
                                                 .trash = kind == Trash::system ? nullptr : &trash});
                racer.stop();
            }
            // The outside folder must be unchanged whichever way the round ended.
            EXPECT_EQ(quillmere::testing::tree_state(outside), before) << "round " << round;
            // Both outcomes are allowed, but the result has to agree with the disk. The checks
            // read root/sub as the real folder again: were it still a link, the twin would make
            // sub/a.jpg seem to exist.
            const bool gone = !result.trashed_files.empty() || !result.permanently_deleted_files.empty();
            if (gone) {
                ++removed;
                EXPECT_FALSE(fs::exists(root / "sub/a.jpg"));
            } else {
                ASSERT_EQ(result.failures.size(), 1u) << "round " << round;
                EXPECT_TRUE(result.failures[0].reason.startsWith("delete failed: "));
                EXPECT_TRUE(fs::exists(root / "sub/a.jpg"));
            }
            EXPECT_TRUE(fs::exists(root / "keep/a.jpg"));
        }
        // Guards against passing emptily: an implementation that refused in all 30 rounds would
        // satisfy the checks above.
        EXPECT_GT(removed, 0);
        if (kind == Trash::system) { EXPECT_TRUE(fs::exists(home.xdg_data_home() / "Trash/files/a.jpg")); }
    }
}

// Fixture for cloud items, which have records with CloudFileDetails and no file on disk.
class CloudDeletionTest : public ::testing::Test {
protected:
    FakeProvider cloud{"google_drive"};

    // Builds a record whose path also serves as display path and as relative path under the
    // provider's root. The size 3 fits the content "abc" that the test uploads.
    DuplicateFileRecord record(const char* path, const char* id) {
        return {.path = path, .size = 3, .modified_time = 1,
                .cloud = CloudFileDetails{
                    .display_path = QString::fromUtf8(path),
                    .location = cloud.root_location().with_relative_path(QString::fromUtf8(path), QString::fromUtf8(id)),
                    .item_id = QString::fromUtf8(id)}};
    }
};

TEST_F(CloudDeletionTest, KeepByItemIdAndMissingItemsAreNotFailures) {
    // A and B share one path, so the keep path "same.txt" alone is ambiguous; keep_item_id decides
    // for B, and A is the one to go.
    const DuplicateGroup group{.digest = "d", .size = 3,
                               .files = {record("same.txt", "A"), record("same.txt", "B"), record("x.txt", "C"), record("y.txt", "D")}};
    // C is gone from the cloud already; D cannot be trashed.
    cloud.add_file("same.txt", "abc", {.item_id = "A"});
    cloud.add_file("same.txt", "abc", {.item_id = "B"});
    cloud.add_file("y.txt", "abc", {.item_id = "D"});
    // The failure applies to trashing D only, so A can still succeed in the same run.
    cloud.fail(FakeOp::trash, cloud.error("_api_error", "quota exceeded"), {.item_id = "D"});
    const auto result = delete_duplicate_group(group, "same.txt", {.keep_item_id = QStringLiteral("B"), .registry = &cloud.registry()});
    EXPECT_EQ(cloud.trashed(), (std::vector<QString>{"A"}));
    EXPECT_EQ(result.trashed_item_ids, (std::vector<QString>{"A"}));
    EXPECT_EQ(result.kept_file, fs::path("same.txt"));
    ASSERT_EQ(result.missing_files.size(), 1u);
    EXPECT_EQ(result.missing_files[0].item_id, "C");
    EXPECT_EQ(result.missing_files[0].reason, "missing before cleanup");
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].reason, "delete failed: quota exceeded");
    EXPECT_EQ(result.failures[0].web_view_link, std::nullopt);
    // One client serves the whole group, and it must be asked for with write access because
    // trashing changes the cloud.
    const auto clients = cloud.calls(FakeOp::build_client);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_TRUE(clients[0].write_access);
}

TEST_F(CloudDeletionTest, KeepNotInTheGroupAndMissingLocations) {
    const DuplicateGroup group{.digest = "d", .size = 3, .files = {record("a", "A"), record("b", "B")}};
    // The path "zzz" names no member, which counts as a missing keep: neither a nor b may be
    // trashed.
    const auto result = delete_duplicate_group(group, "zzz", {.registry = &cloud.registry()});
    EXPECT_TRUE(result.selected_keep_missing);
    EXPECT_TRUE(cloud.trashed().empty());

    DuplicateGroup unlocated = group;
    // The records keep their cloud details and lose just the location, which names the provider to
    // talk to. The deletion must raise an error instead of treating them as local files.
    for (auto& f : unlocated.files) f.cloud->location.reset();
    try {
        delete_duplicate_group(unlocated, "a", {.registry = &cloud.registry()});
        FAIL() << "cloud records without a location cannot be deleted";
    } catch (const quillmere::storage::StorageError& e) {
        EXPECT_STREQ(e.what(), "Remote duplicate records require a storage location.");
        EXPECT_EQ(e.code(), "storage_error");
    }

    // Cancellation surfaces as the same exception type as in a local deletion, not as a storage
    // error.
    EXPECT_THROW(delete_duplicate_group(group, "a", {.should_cancel = [] { return true; }, .registry = &cloud.registry()}),
                 DuplicateScanCancelled);
}

} // namespace

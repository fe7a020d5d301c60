/*
 * Scans small trees into a database, changes files, rows or cloud items behind the scan's back,
 * and then checks what a cleanup or a single delete does with them. CleanupTest writes real files
 * and stores a real scan in SetUp, while CloudCleanupTest stores a hand-built result for a fake
 * provider. Tests then call DuplicateCleanup and compare the disk or provider, the recorded trash,
 * the stored outcomes and the log. Changes have to come after the scan is stored, since the checks
 * compare a file's present state with the stored one.
 */
#include "duplicate_finder/engine/duplicate_cleanup.h"
#include "duplicate_finder/engine/duplicate_finder_run_store.h"
#include "duplicate_finder/engine/duplicate_group_deletion.h"
#include "duplicate_finder/engine/local_duplicate_scan.h"

#include "base/sqlite.h"
#include "support/child_case.h"
#include "support/deep_tree.h"
#include "support/qt_printers.h"
#include "support/fake_programs.h"
#include "support/fake_provider.h"
#include "support/fake_trash.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace quillmere::duplicate_finder;
using quillmere::base::Database;
using quillmere::testing::FakeOp;
using quillmere::testing::FakeProvider;
using quillmere::testing::FakePrograms;
using quillmere::testing::FakeTrash;
using quillmere::testing::read_file;
using quillmere::testing::TempDataHome;
using quillmere::testing::TempDir;

namespace {

using Rows = std::vector<std::vector<QString>>;

// Opens a connection of its own for each query, so it sees only what the code under test has
// committed. SQL NULL turns into the text NULL, which lets expected rows be written as plain
// strings.
Rows rows(const fs::path& db_path, const std::string& sql) {
    auto db = Database::open(db_path);
    auto stmt = db.prepare(sql);
    Rows out;
    while (stmt.step()) {
        std::vector<QString> row;
        for (int i = 0; i < stmt.column_count(); ++i) row.push_back(stmt.is_null(i) ? QStringLiteral("NULL") : stmt.column_qstring(i));
        out.push_back(row);
    }
    return out;
}

// Sets access and modification time alike and drops any fraction of a second. The change time
// cannot be set this way: the call itself moves it to the present.
void set_mtime(const fs::path& path, double seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// In nanoseconds, so 2 s and 5 ns give 2000000005. A file that cannot be read gives 0, which is
// earlier than any real change time.
std::int64_t change_time_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// Change times come from a coarse clock: two changes close together may share one. Waits until a change made
// now gets a later change time than the file's, so a rewrite is told from the scan's state by its change time.
void wait_past_change_time_of(const fs::path& file) {
    const std::int64_t scanned = change_time_of(file);
    // In the same folder as the file, so that both change times come from the same file system.
    const fs::path probe = file.parent_path() / ".change-time-probe";
    for (;;) {
        // The temporary stream closes at the end of this statement, so the probe is written out
        // before its change time is read. It is made anew in each round until the clock has moved
        // on.
        std::ofstream(probe) << "probe";
        const bool later = change_time_of(probe) > scanned;
        fs::remove(probe);
        if (later) return;
    }
}

// The file at `path` rewritten with other bytes, its size and modification time put back.
void rewrite_keeping_size_and_time(const fs::path& path, const std::string& bytes) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // With another length the size alone would give the change away, and the test would no longer
    // show that the change time is looked at.
    ASSERT_EQ(static_cast<std::size_t>(st.st_size), bytes.size());
    wait_past_change_time_of(path);
    // Truncating writes into the same inode, so after the times are put back only the change time
    // differs. The stream must be closed before utimensat, or a late flush would move the
    // modification time again.
    std::ofstream(path, std::ios::trunc) << bytes;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Another file put at the name, with the size and modification time of the one it replaced.
void replace_keeping_size_and_time(const fs::path& path, const std::string& bytes) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Written while the original still exists, so the two must have different inodes. The caller
    // has to pass bytes of the original's length, as the size is not checked here. Being in the
    // same folder, it can be renamed over the original.
    const fs::path other = path.parent_path() / ".replacement";
    std::ofstream(other) << bytes;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    fs::rename(other, path);
}

// The same instant as the 2025-01-31T09:05:07+00:00 in the expected logs; a fixed clock is what
// allows a log to be compared as a whole.
quillmere::base::UtcTime fixed_time() { return quillmere::base::from_epoch_seconds(1738314307.0); }

// A scanned and stored tree: group "big" of two 8-byte files, group "small" of three 4-byte files.
class CleanupTest : public ::testing::Test {
protected:
    // Declared first because the paths and the fake trash below are initialized from it.
    TempDir dir;
    fs::path root = dir.path() / "root";
    fs::path db_path = dir.path() / "state" / "app_state.sqlite";
    fs::path log = dir.path() / "logs" / "app.log";
    FakeTrash trash{dir.path() / "bin"};
    std::int64_t run_id = 0;
    // Names the run more strictly than run_id: it tells this run from a later one that was given
    // the same id.
    DuplicateRunRef run;

    fs::path big_old, big_new, small_a, small_b, small_c;

    // Gives a new store on every call, so nothing carries over between calls except through the
    // database file and the shared fake trash.
    DuplicateFinderRunStore store() { return DuplicateFinderRunStore(db_path, {.clock = fixed_time, .trash = &trash}); }

    // Tests also call this by hand to get a fresh tree and a fresh run after they have changed or
    // removed the first.
    void SetUp() override {
        big_old = dir.write("root/big/old.bin", "BIGBIGBI");
        big_new = dir.write("root/big/new.bin", "BIGBIGBI");
        small_a = dir.write("root/small/a", "tiny");
        small_b = dir.write("root/small/b", "tiny");
        small_c = dir.write("root/small/c", "tiny");
        // The times decide the keeps: new.bin (2000) in big and a (300) in small are the newest.
        // They are set before the scan because setting them later would move the change times away
        // from the stored ones.
        set_mtime(big_old, 1000);
        set_mtime(big_new, 2000);
        set_mtime(small_a, 300);
        set_mtime(small_b, 200);
        set_mtime(small_c, 100);
        scan_and_store();
    }
    // Replaces run and run_id with those of the new run. A test that needs the earlier reference
    // has to copy it first.
    void scan_and_store() {
        const DuplicateScanConfig config(root);
        run = store().begin_run(config);
        run_id = run.id;
        store().complete_run(run_id, scan_duplicates(config));
    }
    // Gives -1 for a file that is in no group. Paths are stored relative to root and pasted into
    // the SQL here, so member names must not contain a quote.
    std::int64_t group_of(const fs::path& member) {
        const auto found = rows(db_path, "SELECT gf.group_id FROM duplicate_finder_group_file gf JOIN duplicate_finder_file f "
                                         "ON f.id = gf.file_id WHERE f.path = '" + member.lexically_relative(root).string() + "'");
        return found.empty() ? -1 : found[0][0].toLongLong();
    }
    // Reads the first row without a check, so the file must be part of the stored run. Ids needed
    // after a delete have to be fetched before it.
    std::int64_t file_id(const fs::path& member) {
        return rows(db_path, "SELECT id FROM duplicate_finder_file WHERE path = '" + member.lexically_relative(root).string() + "'")[0][0]
            .toLongLong();
    }
    // Rows come in the order the members were stored, which in these trees goes by path and not by
    // keep: index 0 is small/a in the small group and big/new.bin in the big one.
    Rows outcomes(std::int64_t group_id) {
        return rows(db_path, "SELECT f.path, gf.last_action, gf.delete_method, gf.delete_error, gf.action_note "
                             "FROM duplicate_finder_group_file gf JOIN duplicate_finder_file f ON f.id = gf.file_id "
                             "WHERE gf.group_id = " + std::to_string(group_id) + " ORDER BY gf.id");
    }
    QString state_of(std::int64_t group_id) {
        return rows(db_path, "SELECT cleanup_state FROM duplicate_finder_group WHERE id = " + std::to_string(group_id))[0][0];
    }
    // The choice is stored in two places that must agree: the group's own column and a flag on
    // each member. The comparison in the second statement gives 1 for the chosen file and 0 for
    // the others.
    void choose_keep(const fs::path& member) {
        auto db = Database::open(db_path);
        const auto group = group_of(member);
        const auto id = file_id(member);
        db.prepare("UPDATE duplicate_finder_group SET recommended_keep_file_id = ? WHERE id = ?").bind_all(id, group).run();
        db.prepare("UPDATE duplicate_finder_group_file SET is_recommended_keep = (file_id = ?) WHERE group_id = ?").bind_all(id, group).run();
    }
};

TEST_F(CleanupTest, CleansTheLargerGroupFirstAndRecordsEveryFile) {
    const auto summary = DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    EXPECT_EQ(summary, (DuplicateCleanupSummary{.group_count = 2, .completed_group_count = 2, .deleted_file_count = 3,
                                                .log_file = log}));
    EXPECT_TRUE(fs::exists(big_new));
    EXPECT_TRUE(fs::exists(small_a));
    // The larger files go first although both groups would free 8 bytes: one copy of 8 in big, two
    // copies of 4 in small.
    EXPECT_EQ(trash.taken, (std::vector<fs::path>{big_old, small_b, small_c}));

    const auto small = group_of(small_a);
    EXPECT_EQ(outcomes(small), (Rows{{"small/a", "retained_at_delete_time", "NULL", "NULL", "NULL"},
                                     {"small/b", "delete_succeeded", "trash", "NULL", "NULL"},
                                     {"small/c", "delete_succeeded", "trash", "NULL", "NULL"}}));
    EXPECT_EQ(state_of(small), "completed");
    const auto big = group_of(big_new);
    // The whole text is compared, so this also pins the order of the groups and the spelling of
    // the counts.
    EXPECT_EQ(read_file(log),
              "[2025-01-31T09:05:07+00:00] Duplicate Finder cleanup started for run " + std::to_string(run_id) + "\n" +
                  "Group " + std::to_string(big) + ": recommended_keep=" + big_new.string() + " retained=" + big_new.string() +
                  " deleted=1 missing=0 failures=0 no_delete_needed=false\n" + "Group " + std::to_string(small) +
                  ": recommended_keep=" + small_a.string() + " retained=" + small_a.string() +
                  " deleted=2 missing=0 failures=0 no_delete_needed=false\n" +
                  "[2025-01-31T09:05:07+00:00] Cleanup finished: groups=2, deleted=3, missing=0, failures=0, recommendation_drift=0\n");

    // A second cleanup visits the completed groups again and finds the deleted files gone.
    const auto again = DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    // One copy of big and two of small were deleted by the first pass, which makes three missing
    // files. Each group is down to its keep, hence two groups that needed no deletion.
    EXPECT_EQ(again.missing_file_count, 3);
    EXPECT_EQ(again.no_delete_needed_count, 2);
    EXPECT_EQ(outcomes(small)[0], (std::vector<QString>{"small/a", "retained_at_delete_time", "NULL", "NULL",
                                                        "No duplicate deletion was needed; only one surviving scanned file remained."}));
    EXPECT_EQ(outcomes(small)[1][1], "missing_at_delete_time");
    EXPECT_EQ(outcomes(small)[1][4], "missing before cleanup");
}

TEST_F(CleanupTest, GoneFilesAndAKeepRemovedByHand) {
    // Big ends as completed because nothing is left to delete. Small still has two copies but no
    // keep to compare them with, so they are skipped and the group ends with failures. The missing
    // count is 2 + 1 = 3.
    for (const auto& p : {big_old, big_new}) fs::remove(p);  // every member of big is gone
    fs::remove(small_a);                                      // the keep of small is gone
    const auto summary = DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    EXPECT_EQ(summary.completed_group_count, 1);
    EXPECT_EQ(summary.completed_with_failures_count, 1);
    EXPECT_EQ(summary.deleted_file_count, 0);
    EXPECT_EQ(summary.missing_file_count, 3);
    EXPECT_EQ(summary.no_delete_needed_count, 1);
    EXPECT_TRUE(fs::exists(small_b));
    EXPECT_TRUE(fs::exists(small_c));

    const auto big = group_of(big_old);
    EXPECT_EQ(state_of(big), "completed");
    for (const auto& row : outcomes(big)) EXPECT_EQ(row[1], "missing_at_delete_time");
    const auto small = group_of(small_a);
    EXPECT_EQ(state_of(small), "completed_with_failures");
    const auto rows_small = outcomes(small);
    EXPECT_EQ(rows_small[0][1], "missing_at_delete_time");
    EXPECT_EQ(rows_small[1], (std::vector<QString>{"small/b", "cleanup_skipped", "NULL", "NULL",
                                                   "Selected file to keep is missing. Rerun Scan for duplicates."}));
    EXPECT_EQ(rows_small[2][1], "cleanup_skipped");
    // This is big's line: with no survivor, nothing is named as retained.
    EXPECT_NE(read_file(log).find(" retained=(none) deleted=0 missing=2 failures=0 no_delete_needed=true"), std::string::npos);
}

TEST_F(CleanupTest, AnOlderKeepChosenByTheUserIsKeptAndTheNewestGoes) {
    choose_keep(big_old);
    DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    EXPECT_TRUE(fs::exists(big_old));
    EXPECT_FALSE(fs::exists(big_new));
    // The recommendation in the log is still the newest file, while retained names the user's
    // choice, so a reader can see that the two differ.
    EXPECT_NE(read_file(log).find("recommended_keep=" + big_new.string() + " retained=" + big_old.string()), std::string::npos);
}

TEST_F(CleanupTest, RefusedTrashRemovesForGoodAndFailuresAreRecorded) {
    trash.refuse = true;
    // small/c turned into a folder: it can be neither trashed nor removed.
    fs::remove(small_c);
    fs::create_directory(small_c);
    const auto summary = DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    // The refused trash leads to permanent removal, which works for big/old.bin and small/b. The
    // folder at small/c is the one failure.
    EXPECT_EQ(summary.deleted_file_count, 2);
    EXPECT_EQ(summary.delete_failure_count, 1);
    EXPECT_EQ(trash.removed_for_good, (std::vector<fs::path>{big_old, small_b}));
    const auto small = group_of(small_a);
    EXPECT_EQ(state_of(small), "completed_with_failures");
    const auto r = outcomes(small);
    EXPECT_EQ(r[1], (std::vector<QString>{"small/b", "delete_succeeded", "permanent", "NULL", "NULL"}));
    const QString failure = "delete failed: no longer a regular file inside the scanned folder";
    // The failed row carries the method permanent as well, since the trash refused its group's
    // files. Where the trash refused nothing, a failed row has NULL there instead.
    EXPECT_EQ(r[2], (std::vector<QString>{"small/c", "delete_failed", "permanent", failure, failure}));
}

TEST_F(CleanupTest, AnEditedCopyStaysAndTheLogTellsPermanentFromTrash) {
    // Only small/c is refused, so one cleanup produces a trashed file (big/old.bin), a permanently
    // deleted one and a failure (the edited small/b).
    trash.refuse_only = {small_c};
    std::ofstream(small_b, std::ios::trunc) << "TINY"; // same size, a later time
    const auto summary = DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    EXPECT_EQ(read_file(small_b), "TINY");
    EXPECT_FALSE(fs::exists(small_c));
    EXPECT_EQ(summary.deleted_file_count, 2);
    EXPECT_EQ(summary.permanently_deleted_file_count, 1);
    EXPECT_EQ(summary.delete_failure_count, 1);
    const auto small = group_of(small_a);
    EXPECT_EQ(state_of(small), "completed_with_failures");
    const QString changed = "delete failed: changed since the scan";
    EXPECT_EQ(outcomes(small), (Rows{{"small/a", "retained_at_delete_time", "NULL", "NULL", "NULL"},
                                     {"small/b", "delete_failed", "permanent", changed, changed},
                                     {"small/c", "delete_succeeded", "permanent", "NULL", "NULL"}}));
    const std::string text = read_file(log);
    EXPECT_NE(text.find(" deleted=1 (moved to trash: 0, deleted permanently: 1) missing=0 failures=1"),
              std::string::npos);
    EXPECT_NE(text.find(" deleted=1 missing=0 failures=0"), std::string::npos); // big: trashed only
    EXPECT_NE(text.find("deleted=2 (moved to trash: 1, deleted permanently: 1), missing=0"), std::string::npos);
}

TEST_F(CleanupTest, AnEditedKeepLeavesItsGroupAlone) {
    // The copies are untouched, but with an edited keep nothing proves any longer that its content
    // would survive their deletion. So both stay.
    std::ofstream(small_a, std::ios::trunc) << "TINY";
    const auto summary = DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    EXPECT_TRUE(fs::exists(small_b));
    EXPECT_TRUE(fs::exists(small_c));
    EXPECT_EQ(summary.deleted_file_count, 1); // big/old.bin
    const auto small = group_of(small_a);
    EXPECT_EQ(state_of(small), "completed_with_failures");
    for (const auto& row : outcomes(small)) {
        // The path is taken from the row itself, as only the remaining columns have to be the same
        // for the three members.
        EXPECT_EQ(row,
                  (std::vector<QString>{row[0], "cleanup_skipped", "NULL", "NULL",
                                        "Selected file to keep changed since the scan. Rerun Scan for duplicates."}));
    }
}

// A file that is no longer the one scanned is never trashed as a copy, even with its size and time as they were.
TEST_F(CleanupTest, FilesRewrittenOrReplacedWithTheirSizeAndTimePutBackAreNotTrashed) {
    // The two changes test different parts of a file's identity: small/b keeps its inode but gets
    // other bytes and a later change time, while small/c keeps its bytes but becomes another
    // inode.
    rewrite_keeping_size_and_time(small_b, "TINY");
    replace_keeping_size_and_time(small_c, "tiny");
    const auto summary = DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    EXPECT_EQ(trash.taken, std::vector<fs::path>{big_old});
    EXPECT_EQ(read_file(small_b), "TINY");
    EXPECT_TRUE(fs::exists(small_c));
    EXPECT_EQ(summary.delete_failure_count, 2);
    const QString changed = "delete failed: changed since the scan";
    EXPECT_EQ(outcomes(group_of(small_a)), (Rows{{"small/a", "retained_at_delete_time", "NULL", "NULL", "NULL"},
                                                 {"small/b", "delete_failed", "NULL", changed, changed},
                                                 {"small/c", "delete_failed", "NULL", changed, changed}}));

    // A keep rewritten that way leaves its group alone.
    fs::remove_all(root);
    // Writes the tree again and stores a new scan. The keep rewritten next must differ from this
    // scan, not from the first one.
    SetUp();
    rewrite_keeping_size_and_time(big_new, "bigbigbi");
    DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    EXPECT_TRUE(fs::exists(big_old));
    EXPECT_EQ(state_of(group_of(big_new)), "completed_with_failures");
    // Index 0 is new.bin, the keep itself; it is marked skipped along with its copy.
    EXPECT_EQ(outcomes(group_of(big_new))[0][1], "cleanup_skipped");
}

// A run stored before inodes and change times were kept still has its unchanged copies cleaned.
TEST_F(CleanupTest, ARunStoredWithoutInodesAndChangeTimesIsCleanedBySizeAndTime) {
    const auto stored = rows(db_path, "SELECT COUNT(*) FROM duplicate_finder_file WHERE inode IS NULL OR "
                                      "change_time_ns IS NULL OR device IS NULL");
    // First shows that a scan today fills the three columns. Otherwise clearing them below would
    // change nothing and the test would prove little.
    ASSERT_EQ(stored, (Rows{{"0"}}));
    Database::open(db_path).exec("UPDATE duplicate_finder_file SET device = NULL, inode = NULL, change_time_ns = NULL");
    const auto summary = DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    // With the identity columns empty, size and modification time are what is left to compare, and
    // unchanged files still pass.
    EXPECT_EQ(summary.deleted_file_count, 3);
    EXPECT_EQ(trash.taken, (std::vector<fs::path>{big_old, small_b, small_c}));
}

// Hard links of the keep free nothing when they go: what a group can free counts each file once, also after a
// single delete.
TEST_F(CleanupTest, HardLinksCountOnceInWhatAGroupCanFree) {
    fs::remove(small_c);
    // From here small/a and small/c are one file under two names, and the new scan stores them
    // together with small/b.
    fs::create_hard_link(small_a, small_c);
    scan_and_store();
    const auto small = group_of(small_a);
    const auto reclaimable = [&] {
        return rows(db_path, "SELECT reclaimable_bytes FROM duplicate_finder_group WHERE id = " + std::to_string(small));
    };
    // The group holds two real files of 4 bytes, and one has to stay: 8 - 4 = 4. Once small/b is
    // gone, both remaining names lead to the same file and nothing more can be freed.
    EXPECT_EQ(reclaimable(), (Rows{{"4"}}));
    DuplicateCleanup(store()).delete_selected_file(run, small, file_id(small_b), log);
    EXPECT_EQ(reclaimable(), (Rows{{"0"}}));
}

// Runs are forgotten when a scan starts, and a database made afresh starts its ids over: either way another run
// may come to hold the id of the one the person confirmed a cleanup for. Nothing of it is touched then, and no
// row of the other run is written.
TEST_F(CleanupTest, ARunReplacedUnderItsIdIsNotCleaned) {
    const struct {
        const char* name;
        bool database_made_afresh;
    } cases[] = {{"a later scan", false}, {"a database made afresh", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tree and the fake trash's record carry over between cases, so they are cleared
        // before the tree is built and scanned again.
        fs::remove_all(root);
        trash.taken.clear();
        SetUp();
        const DuplicateRunRef earlier = run;
        if (c.database_made_afresh) {
            // SQLite may keep recent changes in the -wal file with its -shm index, so the three
            // files go together to leave no trace of the old database.
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
        }
        scan_and_store();
        // Without the same id the refusals below could come from a run that is simply not there.
        ASSERT_EQ(run.id, earlier.id);
        // The cleanup of a whole run reports the replacement by throwing, while the single delete
        // puts the same text in failure_reason.
        EXPECT_THROW(DuplicateCleanup(store()).cleanup_keep_newest(earlier, log), DuplicateRunReplaced);
        // Group and file ids are looked up in the new run, so they are valid there. The run
        // reference is the only thing that does not match.
        const auto single = DuplicateCleanup(store()).delete_selected_file(earlier, group_of(small_a), file_id(small_b), log);
        EXPECT_EQ(single.failure_reason, QString::fromUtf8(DuplicateRunReplaced().what()));
        EXPECT_TRUE(trash.taken.empty());
        EXPECT_EQ(rows(db_path, "SELECT COUNT(*) FROM duplicate_finder_group WHERE cleanup_state <> 'not_started'"),
                  (Rows{{"0"}}));
        EXPECT_EQ(rows(db_path, "SELECT COUNT(*) FROM duplicate_finder_group_file WHERE last_action IS NOT NULL"),
                  (Rows{{"0"}}));
    }
}

// The run is replaced while the cleanup moves its first group's copy: that group's outcome is not written into
// the other run, and no further group is touched.
TEST_F(CleanupTest, ARunReplacedMidwayStopsTheCleanupBeforeItsNextWrite) {
    // A copy, because scan_and_store in the hook overwrites run while the cleanup is still working
    // for the earlier one.
    const DuplicateRunRef earlier = run;
    trash.on_move = [&](const fs::path&) {
        trash.on_move = nullptr;
        scan_and_store();
    };
    EXPECT_THROW(DuplicateCleanup(store()).cleanup_keep_newest(earlier, log), DuplicateRunReplaced);
    // The first move was under way when the run changed, so big/old.bin still counts as taken. The
    // check before the next write then stops the rest.
    EXPECT_EQ(trash.taken, std::vector<fs::path>{big_old});
    EXPECT_TRUE(fs::exists(small_b));
    EXPECT_TRUE(fs::exists(small_c));
    EXPECT_EQ(rows(db_path, "SELECT COUNT(*) FROM duplicate_finder_group WHERE cleanup_state <> 'not_started'"),
              (Rows{{"0"}}));
}

// Copies beyond the system's path limit are reached from the folders above them, by a single delete and by the
// cleanup alike.
TEST_F(CleanupTest, CopiesBeyondThePathLimitAreDeletedAndCleaned) {
    const quillmere::testing::DeepTreeGuard guard(root, "deep");
    fs::create_directory(root / "deep");
    // 24 folder names of 200 characters make a path of more than 4800, beyond the 4096 bytes Linux
    // accepts in one call.
    const std::string folder = quillmere::testing::make_deep_folders(root / "deep", 24, std::string(200, 'd'));
    for (const char* name : {"x.bin", "y.bin"}) quillmere::testing::write_deep_file(root / "deep", folder, name, "deep copy");
    const fs::path keep = dir.write("root/shallow.bin", "deep copy");
    set_mtime(keep, 4e9);  // newer than the deep copies, written just now
    scan_and_store();
    const fs::path x = root / "deep" / folder / "x.bin";
    const fs::path y = root / "deep" / folder / "y.bin";
    const auto group = group_of(keep);
    // Shows that the scan itself found the deep copies; without them shallow.bin would be in no
    // group.
    ASSERT_GT(group, 0);

    // Takes y.bin by single delete, which leaves x.bin for the cleanup, so both ways of deleting
    // meet a deep path.
    const auto single = DuplicateCleanup(store()).delete_selected_file(run, group, file_id(y), log);
    EXPECT_EQ(single.failure_reason, std::nullopt);
    EXPECT_EQ(single.deleted_path, y);
    // The file is looked up through the deep-tree helper because an ordinary call with the full
    // path would fail whether or not the file is there.
    EXPECT_EQ(quillmere::testing::read_deep_file(root / "deep", folder, "y.bin"), std::nullopt);
    DuplicateCleanup(store()).cleanup_keep_newest(run, log);
    EXPECT_EQ(quillmere::testing::read_deep_file(root / "deep", folder, "x.bin"), std::nullopt);
    EXPECT_EQ(state_of(group), "completed");
    EXPECT_EQ(read_file(keep), "deep copy");
    // The cleanup also trashes copies from the fixture's other groups, so the test searches for
    // x.bin instead of comparing the whole list.
    EXPECT_NE(std::find(trash.taken.begin(), trash.taken.end(), x), trash.taken.end());
}

// ---- a folder mounted twice below the root, as a child in a mount namespace of its own ----

// A run stored before mounts were seen through may hold one entry twice, under the path of each mount. Removing
// the copy would remove the keep: neither the cleanup nor a single delete trashes it.
TEST_F(CleanupTest, APathThatReachesTheKeepsOwnEntryIsNeverTrashedChild) {
    // The body changes mounts, so it is meant to run only in the child process that
    // CleanupMountsTest starts.
    QM_CHILD_CASE_ONLY();
    const fs::path other_path = dir.write("root/m/a/x.bin", "mounted");
    const fs::path keep = dir.write("root/m/b/x.bin", "mounted");  // the later path wins the tie
    set_mtime(keep, 500);
    set_mtime(other_path, 500);
    scan_and_store();
    const auto group = group_of(keep);
    // Needed to get past the earlier check: with a stored inode, the mounted file would already
    // count as a changed keep. By size and time alone it looks unchanged, as both files have 7
    // bytes and time 500.
    Database::open(db_path).exec("UPDATE duplicate_finder_file SET device = NULL, inode = NULL, change_time_ns = NULL");
    fs::remove(keep);
    // From now on m/b/x.bin and m/a/x.bin are two paths to one entry, so trashing the copy would
    // take the keep with it.
    quillmere::testing::bind_mount(root / "m/a", root / "m/b");
    const QString refused = QStringLiteral("delete failed: ") + QString::fromLatin1(SAME_ENTRY_AS_KEEP);

    EXPECT_EQ(DuplicateCleanup(store()).delete_selected_file(run, group, file_id(other_path), log).failure_reason, refused);
    DuplicateCleanup(store()).cleanup_keep_newest(run, log);
    EXPECT_EQ(read_file(keep), "mounted");
    // Counts just this path, because the cleanup rightly trashes copies from the fixture's other
    // groups.
    EXPECT_EQ(std::count(trash.taken.begin(), trash.taken.end(), other_path), 0);
    EXPECT_EQ(outcomes(group), (Rows{{"m/a/x.bin", "delete_failed", "NULL", refused, refused},
                                     {"m/b/x.bin", "retained_at_delete_time", "NULL", "NULL", "NULL"}}));
}

// Starts the case above by its full name in a child with private mounts, so the name here must
// follow any renaming there. Where such a child cannot be set up the test is skipped, and on
// failure the child's output is shown.
TEST(CleanupMountsTest, APathThatReachesTheKeepsOwnEntryIsNeverTrashed) {
    const auto child = quillmere::testing::run_child_case(
        "CleanupTest.APathThatReachesTheKeepsOwnEntryIsNeverTrashedChild", {.private_mounts = true});
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

// Another tool writes to the shared database while files are being deleted: it must not wait for the
// deletion, so no write transaction may be open meanwhile.
TEST_F(CleanupTest, OtherWritersAreNotBlockedWhileFilesAreDeleted) {
    Database::open(db_path).exec("CREATE TABLE other_tool (n INTEGER)");
    int writes = 0;
    std::vector<std::string> errors;
    trash.on_move = [&](const fs::path&) {
        try {
            // With a busy timeout of 0 a locked database fails at once instead of waiting, so an
            // open write transaction shows up as an error and not as a mere delay.
            Database::open(db_path, {.busy_timeout_ms = 0}).exec("INSERT INTO other_tool VALUES (1)");
            ++writes;
        } catch (const std::exception& e) {
            // Collected instead of thrown on, since an exception leaving the hook would pass
            // through the deletion code and change what is being tested.
            errors.push_back(e.what());
        }
    };
    const auto single = DuplicateCleanup(store()).delete_selected_file(run_id, group_of(small_a), file_id(small_b), log);
    EXPECT_EQ(single.deleted_path, small_b);
    const auto summary = DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    EXPECT_EQ(summary.deleted_file_count, 2);
    EXPECT_EQ(errors, std::vector<std::string>{});
    // One move from the single delete of small/b, then two from the cleanup for big/old.bin and
    // small/c.
    EXPECT_EQ(writes, 3);
}

TEST_F(CleanupTest, WithoutATrashToolTheDesktopTrashTakesTheFiles) {
    // Directs the user's data folder to a temporary one, so the files land there and not in the
    // real trash of whoever runs the test.
    TempDataHome home;
    FakePrograms programs;
    programs.isolate_path();  // neither gio nor trash-put
    // No fake trash is passed, so this store uses the real way of trashing.
    DuplicateFinderRunStore real(db_path, {.clock = fixed_time});
    const auto summary = DuplicateCleanup(real).cleanup_keep_newest(run_id, log);
    EXPECT_EQ(summary.deleted_file_count, 3);
    EXPECT_FALSE(fs::exists(big_old));
    EXPECT_TRUE(fs::exists(home.xdg_data_home() / "Trash" / "files" / "old.bin"));
    // Index 1 is big/old.bin. The fallback counts as a move to the trash, not as a permanent
    // deletion.
    EXPECT_EQ(outcomes(group_of(big_old))[1][2], "trash");
}

TEST_F(CleanupTest, RealGioTrashesIntoTheTemporaryDataHome) {
    // Needs the real program, so the test is skipped where it is not installed.
    if (QStandardPaths::findExecutable("gio").isEmpty()) GTEST_SKIP() << "gio is not installed";
    TempDataHome home;
    DuplicateFinderRunStore real(db_path, {.clock = fixed_time});
    const auto summary = DuplicateCleanup(real).cleanup_keep_newest(run_id, log);
    EXPECT_EQ(summary.deleted_file_count, 3);
    EXPECT_EQ(summary.delete_failure_count, 0);
    EXPECT_TRUE(fs::exists(home.xdg_data_home() / "Trash" / "files" / "b"));
    EXPECT_TRUE(fs::exists(small_a));
}

TEST_F(CleanupTest, CancellationBetweenGroupsKeepsWhatWasCommitted) {
    int checks = 0;
    try {
        // The first check sees 1 > 1 and lets big be cleaned; the second sees 2 > 1 and stops the
        // cleanup before small.
        DuplicateCleanup(store()).cleanup_keep_newest(run_id, log, [&] { return ++checks > 1; });
        FAIL() << "the cleanup must stop";
    } catch (const DuplicateScanCancelled& e) {
        EXPECT_STREQ(e.what(), "Duplicate cleanup canceled after a possible system sleep or resume.");
    }
    EXPECT_FALSE(fs::exists(big_old));
    EXPECT_EQ(state_of(group_of(big_new)), "completed");
    EXPECT_EQ(outcomes(group_of(big_new))[1][1], "delete_succeeded");
    EXPECT_EQ(state_of(group_of(small_a)), "not_started");
    EXPECT_TRUE(fs::exists(small_b));
    // The log is not written group by group: a cleanup that stops this way leaves no file,
    // although big's outcome is already in the database.
    EXPECT_FALSE(fs::exists(log));
}

// Goes through the refusals one by one: the keep itself, a file of another group, a run id that is
// not stored, and a group that a cleanup has already finished.
TEST_F(CleanupTest, SingleDeleteRefusals) {
    const auto small = group_of(small_a);
    auto summary = DuplicateCleanup(store()).delete_selected_file(run_id, small, file_id(small_a), log);
    EXPECT_EQ(summary.failure_reason, "Delete is not available for the current keep file.");
    EXPECT_EQ(summary.current_keep_path, small_a);
    EXPECT_EQ(summary.current_keep_file_id, file_id(small_a));
    EXPECT_TRUE(fs::exists(small_a));

    summary = DuplicateCleanup(store()).delete_selected_file(run_id, small, file_id(big_old), log);
    EXPECT_EQ(summary.failure_reason, "The selected file is no longer part of this duplicate group.");
    summary = DuplicateCleanup(store()).delete_selected_file(run_id + 1, small, file_id(small_b), log);
    EXPECT_EQ(summary.failure_reason, "Delete is only available for pending duplicate groups.");

    DuplicateCleanup(store()).cleanup_keep_newest(run_id, log);
    // The cleanup has just written this log. Removing it makes the last check speak for the
    // refused delete alone.
    fs::remove(log);
    summary = DuplicateCleanup(store()).delete_selected_file(run_id, small, file_id(small_b), log);
    EXPECT_EQ(summary.failure_reason, "Delete is only available for pending duplicate groups.");
    EXPECT_FALSE(fs::exists(log));  // refusals are not logged
}

TEST_F(CleanupTest, SingleDeleteInAGroupOfThreeKeepsTheKeep) {
    const auto small = group_of(small_a);
    const auto summary = DuplicateCleanup(store()).delete_selected_file(run_id, small, file_id(small_b), log);
    EXPECT_FALSE(summary.failure_reason);
    EXPECT_FALSE(summary.group_removed);
    EXPECT_EQ(summary.deleted_path, small_b);
    EXPECT_EQ(summary.current_keep_path, small_a);
    EXPECT_FALSE(fs::exists(small_b));
    // Two files of 4 bytes remain and one must stay, so 4 bytes can still be freed. The deleted
    // file's member row is gone too, unlike after a cleanup, which keeps the row and records an
    // outcome in it.
    EXPECT_EQ(rows(db_path, "SELECT duplicate_count, reclaimable_bytes FROM duplicate_finder_group WHERE id = " + std::to_string(small)),
              (Rows{{"2", "4"}}));
    EXPECT_EQ(outcomes(small).size(), 2u);
    EXPECT_EQ(read_file(log), "Single delete run=" + std::to_string(run_id) + " group=" + std::to_string(small) +
                                  " deleted=" + small_b.string() + " current_keep=" + small_a.string() +
                                  " promoted_scan_recommended=false group_removed=false\n");
}

TEST_F(CleanupTest, SingleDeleteResolvesAGroupOfTwo) {
    const auto big = group_of(big_new);
    // Both ids are fetched now because the delete removes the group and the old file's row, after
    // which they could not be looked up.
    const auto old_id = file_id(big_old);
    const auto new_id = file_id(big_new);
    fs::remove(big_old);  // already gone: counts as missing, and still resolves the group
    const auto summary = DuplicateCleanup(store()).delete_selected_file(run_id, big, old_id, log);
    EXPECT_TRUE(summary.group_removed);
    EXPECT_EQ(summary.missing_path, big_old);
    EXPECT_FALSE(summary.current_keep_path);
    EXPECT_TRUE(rows(db_path, "SELECT id FROM duplicate_finder_group WHERE id = " + std::to_string(big)).empty());
    EXPECT_TRUE(rows(db_path, "SELECT id FROM duplicate_finder_file WHERE id = " + std::to_string(old_id)).empty());
    // A single file is no duplicate, so the group goes, but the survivor stays listed as a scanned
    // file.
    EXPECT_EQ(rows(db_path, "SELECT id FROM duplicate_finder_file WHERE id = " + std::to_string(new_id)).size(), 1u);
    EXPECT_NE(read_file(log).find(" missing=" + big_old.string() + " current_keep=(none) promoted_scan_recommended=false group_removed=true"),
              std::string::npos);
}

TEST_F(CleanupTest, SingleDeleteKeepsWhatChangedOrWhatTheTrashMayHoldHalfMoved) {
    // Each case spoils one thing after the scan and names the reason expected. Reasons about the
    // keep carry the same delete failed prefix as those about the selected file.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString reason;
    };
    const std::vector<Case> cases = {
        {"the selected file was edited", [this] { std::ofstream(small_b, std::ios::trunc) << "TINY"; },
         "delete failed: changed since the scan"},
        {"the selected file grew",
         [this] {
             // The appended character makes the size 5 instead of 4. Putting the time back to 200
             // leaves a case where the modification time alone would notice nothing.
             std::ofstream(small_b, std::ios::app) << "!";
             set_mtime(small_b, 200);
         },
         "delete failed: changed since the scan"},
        {"the keep was edited", [this] { std::ofstream(small_a, std::ios::trunc) << "TINY"; },
         "delete failed: Selected file to keep changed since the scan. Rerun Scan for duplicates."},
        {"the selected file was rewritten, its size and time put back",
         [this] { rewrite_keeping_size_and_time(small_b, "TINY"); }, "delete failed: changed since the scan"},
        {"another file took the selected file's name", [this] { replace_keeping_size_and_time(small_b, "tiny"); },
         "delete failed: changed since the scan"},
        {"the keep was rewritten, its size and time put back",
         [this] { rewrite_keeping_size_and_time(small_a, "TINY"); },
         "delete failed: Selected file to keep changed since the scan. Rerun Scan for duplicates."},
        {"the keep is gone", [this] { fs::remove(small_a); },
         "delete failed: Selected file to keep is missing. Rerun Scan for duplicates."},
        {"the trash timed out", [this] { trash.time_out_only = {small_b}; },
         "delete failed: the system trash did not finish in time; the file was kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tree is removed as a whole because cases replace or delete files in it, and the
        // timeout is cleared so that it cannot reach into a later case.
        fs::remove_all(root);
        trash.time_out_only.clear();
        SetUp();
        c.arrange();
        const auto small = group_of(small_b);
        const auto summary = DuplicateCleanup(store()).delete_selected_file(run_id, small, file_id(small_b), log);
        EXPECT_EQ(summary.failure_reason, c.reason);
        EXPECT_TRUE(fs::exists(small_b));
        // Matters most for the timeout: unlike a refusal, it must not lead to permanent removal,
        // as the trash may be halfway through the move.
        EXPECT_TRUE(trash.removed_for_good.empty());
        // After a failed single delete the group still has its three members, so the user can try
        // again.
        EXPECT_EQ(outcomes(small).size(), 3u);
    }
}

TEST_F(CleanupTest, SingleDeleteSaysWhenTheFileWasDeletedPermanently) {
    trash.refuse = true;
    const auto small = group_of(small_a);
    const auto summary = DuplicateCleanup(store()).delete_selected_file(run_id, small, file_id(small_b), log);
    EXPECT_EQ(summary.deleted_path, small_b);
    // The caller gets a flag of its own for this, and the log line says it as well, because such a
    // file cannot be brought back from the trash.
    EXPECT_TRUE(summary.deleted_permanently);
    EXPECT_FALSE(fs::exists(small_b));
    EXPECT_EQ(read_file(log), "Single delete run=" + std::to_string(run_id) + " group=" + std::to_string(small) +
                                  " deleted=" + small_b.string() + " (deleted permanently) current_keep=" +
                                  small_a.string() + " promoted_scan_recommended=false group_removed=false\n");
}

TEST_F(CleanupTest, SingleDeleteFailureIsLoggedAndChangesNothing) {
    const auto small = group_of(small_a);
    const auto outside = dir.write("outside/b", "tiny");
    fs::remove(small_b);
    // The link leads to a file with the same four bytes outside the scanned folder. The delete
    // must judge the link itself, not the matching file behind it.
    fs::create_symlink(outside, small_b);
    const auto summary = DuplicateCleanup(store()).delete_selected_file(run_id, small, file_id(small_b), log);
    EXPECT_EQ(summary.failure_reason, "delete failed: no longer a regular file inside the scanned folder");
    // After this failure the summary carries the path of the selected file, not that of small/a,
    // the group's keep.
    EXPECT_EQ(summary.current_keep_path, small_b);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(outcomes(small).size(), 3u);
    // A delete that was tried and failed is logged with a time, whereas the refusals in the
    // earlier test leave no log at all.
    EXPECT_EQ(read_file(log), "[2025-01-31T09:05:07+00:00] Single delete failed for run " + std::to_string(run_id) + ", group " +
                                  std::to_string(small) + ", file " + small_b.string() +
                                  ": delete failed: no longer a regular file inside the scanned folder\n");
}

// Cloud members are reached through the registry and told apart by item id.
class CloudCleanupTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeProvider cloud{"google_drive"};
    fs::path db_path = dir.path() / "app_state.sqlite";
    fs::path log = dir.path() / "app.log";
    // One store serves the whole test here. It holds a pointer to the provider's registry, so
    // cloud has to be declared before it.
    DuplicateFinderRunStore store{db_path, {.clock = fixed_time, .registry = &cloud.registry()}};
    std::int64_t run_id = 0;

    void SetUp() override {
        // Three files of one name, as Google Drive allows, stored as a scan lists them.
        const std::vector<std::pair<const char*, std::int64_t>> files = {{"NEW", 20}, {"MID", 10}, {"OLD", 5}};
        for (const auto& [id, mtime] : files)
            cloud.add_file("same.jpg", "7 bytes", {.item_id = id, .modified_epoch = mtime});
        const auto root = cloud.root_location();
        const DuplicateScanConfig config("Cloud Root", {.root_location = root});
        run_id = store.start_run(config);
        // The three records share path and size, so the item id is what tells them apart. The
        // revision has to match that of an unedited item, or the cleanup would take every member
        // for changed.
        auto record = [&](const char* id, double mtime) {
            return DuplicateFileRecord{.path = "same.jpg",
                                       .size = 7,
                                       .modified_time = mtime,
                                       .cloud = CloudFileDetails{
                                           .display_path = QStringLiteral("same.jpg"),
                                           .location = root.with_relative_path(QStringLiteral("same.jpg"),
                                                                               QString::fromUtf8(id)),
                                           .item_id = QString::fromUtf8(id),
                                           .revision = QStringLiteral("1")}};
        };
        DuplicateScanResult result{.root = "Cloud Root", .hash_algorithm = "sha256"};
        // The group is put together by hand and its digest is just a label; no content is hashed.
        // NEW has the latest time and becomes the keep.
        result.duplicate_groups = {{.digest = "d", .size = 7, .files = {record("NEW", 20), record("MID", 10), record("OLD", 5)}}};
        store.complete_run(run_id, result);
    }
    // Selects the item id instead of the path, which would read the same in all three rows.
    Rows outcomes() {
        return rows(db_path, "SELECT f.item_id, gf.last_action, gf.delete_method, gf.delete_error FROM duplicate_finder_group_file gf "
                             "JOIN duplicate_finder_file f ON f.id = gf.file_id ORDER BY gf.id");
    }
    std::int64_t id_of(const char* item) {
        return rows(db_path, std::string("SELECT id FROM duplicate_finder_file WHERE item_id = '") + item + "'")[0][0]
            .toLongLong();
    }
    std::int64_t group_id() { return rows(db_path, "SELECT id FROM duplicate_finder_group")[0][0].toLongLong(); }
    // Someone edits the item in the cloud after the scan: same size and time, only the revision moves.
    void edit(const char* id) {
        // Seven characters, like the original content, so the size gives nothing away.
        const fs::path source = dir.write("upload", "7 BYTES");
        // The item's present time is read and passed back with the upload. Naming the existing id
        // makes this a new revision of the same item and not a fourth file.
        const auto epoch = static_cast<std::int64_t>(*cloud.item(QString::fromUtf8(id))->modified_epoch);
        cloud.adapter()
            ->client({.write_access = true})
            ->upload_file(cloud.root_id(), "same.jpg", source,
                          {.source_modified_epoch = epoch, .existing_file_id = QString::fromUtf8(id)});
    }
    // Goes past the cleanup straight to the provider, so the item also shows up in cloud.trashed()
    // and expected lists have to include it.
    void trash_by_hand(const char* id) {
        cloud.adapter()->client({.write_access = true})->trash_file(QString::fromUtf8(id));
    }
};

TEST_F(CloudCleanupTest, ItemsChangedOrGoneSinceTheScanAreNotTrashed) {
    edit("MID");
    trash_by_hand("OLD");
    const auto summary = DuplicateCleanup(store).cleanup_keep_newest(run_id, log);
    EXPECT_EQ(cloud.trashed(), (std::vector<QString>{"OLD"})); // by hand only
    EXPECT_EQ(summary.deleted_file_count, 0);
    // OLD is gone and counts as missing, while MID exists with another revision and counts as a
    // failure. Only the second means that a file was left behind.
    EXPECT_EQ(summary.missing_file_count, 1);
    EXPECT_EQ(summary.delete_failure_count, 1);
    EXPECT_EQ(outcomes(), (Rows{{"NEW", "retained_at_delete_time", "NULL", "NULL"},
                                {"MID", "delete_failed", "NULL", "delete failed: changed since the scan"},
                                {"OLD", "missing_at_delete_time", "NULL", "NULL"}}));
}

TEST_F(CloudCleanupTest, ARunStoredWithoutItsCloudFolderDeletesNothing) {
    // Without the root id the store cannot tell which cloud folder the items belong to. The
    // cleanup throws, the single delete gives the reason in its summary, and neither trashes
    // anything.
    Database::open(db_path).exec("UPDATE duplicate_finder_run SET root_id = NULL");
    EXPECT_THROW(DuplicateCleanup(store).cleanup_keep_newest(run_id, log), DuplicateScanError);
    const auto summary = DuplicateCleanup(store).delete_selected_file(run_id, group_id(), id_of("OLD"), log);
    EXPECT_EQ(summary.failure_reason,
              "delete failed: The stored scan does not name its cloud folder. Rerun Scan for duplicates.");
    EXPECT_TRUE(cloud.trashed().empty());
}

TEST_F(CloudCleanupTest, AKeepChangedSinceTheScanLeavesTheGroupAlone) {
    edit("NEW");
    DuplicateCleanup(store).cleanup_keep_newest(run_id, log);
    EXPECT_TRUE(cloud.trashed().empty());
    for (const auto& row : outcomes()) EXPECT_EQ(row[1], "cleanup_skipped");
    // DISTINCT folds the three members into one row, so this also proves that they carry the same
    // note.
    EXPECT_EQ(rows(db_path, "SELECT DISTINCT action_note FROM duplicate_finder_group_file"),
              (Rows{{"Selected file to keep changed since the scan. Rerun Scan for duplicates."}}));
}

TEST_F(CloudCleanupTest, SingleDeleteChecksTheItemAndTheKeepFirst) {
    edit("MID");
    auto summary = DuplicateCleanup(store).delete_selected_file(run_id, group_id(), id_of("MID"), log);
    EXPECT_EQ(summary.failure_reason, "delete failed: changed since the scan");
    // OLD itself is unchanged, so the second refusal can only come from the keep. MID's earlier
    // refusal happened while the keep was still intact.
    edit("NEW");
    summary = DuplicateCleanup(store).delete_selected_file(run_id, group_id(), id_of("OLD"), log);
    EXPECT_EQ(summary.failure_reason,
              "delete failed: Selected file to keep changed since the scan. Rerun Scan for duplicates.");
    EXPECT_TRUE(cloud.trashed().empty());
    EXPECT_EQ(outcomes().size(), 3u);
}

TEST_F(CloudCleanupTest, MembersSharingAPathAreMatchedByItemId) {
    // The provider reports OLD as gone only when it is asked to trash it. This counts as missing
    // and not as a failure, and it must not be pinned on MID, which has the same path.
    cloud.fail(FakeOp::trash, cloud.error("_item_missing", "gone"), {.item_id = "OLD"});
    const auto summary = DuplicateCleanup(store).cleanup_keep_newest(run_id, log);
    EXPECT_EQ(cloud.trashed(), (std::vector<QString>{"MID"}));
    EXPECT_EQ(summary.deleted_file_count, 1);
    EXPECT_EQ(summary.missing_file_count, 1);
    EXPECT_EQ(outcomes(), (Rows{{"NEW", "retained_at_delete_time", "NULL", "NULL"},
                                {"MID", "delete_succeeded", "trash", "NULL"},
                                {"OLD", "missing_at_delete_time", "NULL", "NULL"}}));
    EXPECT_NE(read_file(log).find("recommended_keep=Cloud Root/same.jpg retained=Cloud Root/same.jpg deleted=1 missing=1"),
              std::string::npos);
}

TEST_F(CloudCleanupTest, SingleDeleteTrashesTheItemAndReportsProviderFailures) {
    const auto group = group_id();
    // Another kind of error from the provider is a real failure: its text reaches the user and the
    // item stays in the group.
    cloud.fail(FakeOp::trash, cloud.error("_api_error", "quota exceeded"), {.item_id = "OLD"});
    auto summary = DuplicateCleanup(store).delete_selected_file(run_id, group, id_of("OLD"), log);
    EXPECT_EQ(summary.failure_reason, "delete failed: quota exceeded");
    EXPECT_EQ(outcomes().size(), 3u);

    summary = DuplicateCleanup(store).delete_selected_file(run_id, group, id_of("MID"), log);
    EXPECT_FALSE(summary.failure_reason);
    EXPECT_EQ(cloud.trashed(), (std::vector<QString>{"MID"}));
    EXPECT_EQ(summary.current_keep_file_id, id_of("NEW"));
    const auto clients = cloud.calls(FakeOp::build_client);
    // One client per delete, the failed one included. The count is asserted before the two entries
    // are read, and both must have asked for write access, which trashing needs.
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_TRUE(clients[0].write_access && clients[1].write_access);
}

} // namespace

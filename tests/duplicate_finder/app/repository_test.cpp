/*
 * Checks what the repository, the page reader and the report renderer return for a stored scan
 * run. The fixtures write a small tree, scan it and store the run in a SQLite file. The tests then
 * read it back as summaries, group pages, file rows or report lines, often after a keep change, a
 * delete or a cleanup. Different ways of reading the same groups are compared with each other, so
 * page, per-group and seek reads must agree on order and content. Several tests also edit the
 * tables directly or replace the run, to pin what is refused and what must stay unchanged.
 */
#include "app_fixture.h"

#include "base/paths.h"
#include "duplicate_finder/app/repository.h"
#include "duplicate_finder/engine/duplicate_cleanup.h"
#include "duplicate_finder/engine/local_duplicate_scan.h"

#include "base/sqlite.h"

#include "support/qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace quillmere::duplicate_finder;
using namespace quillmere::duplicate_finder::testing;
using quillmere::base::to_path;
using quillmere::base::to_qstring;

namespace {

class RepositoryTest : public ScannedTree {
protected:
    // Zero until SetUp has stored a run; repository() passes it on, so it must be set before the
    // first call.
    std::int64_t run_id = 0;
    void SetUp() override {
        // The base fixture goes first: the tree has to be on disk before scan_and_store() can scan
        // it.
        ScannedTree::SetUp();
        run_id = scan_and_store();
    }
    // Builds a new object for each call, so an assertion made after a change reads the stored
    // state rather than anything an earlier object held. It passes store_options() so that deletes
    // made through it show up in `trash`.
    DuplicateFinderRepository repository() { return DuplicateFinderRepository(db_path, run_id, store_options()); }
    // Keeps the order in which load_group_files() returns the rows, so a test can compare the
    // listing order and not just the membership.
    std::vector<fs::path> member_paths(std::int64_t group_id) {
        std::vector<fs::path> paths;
        for (const auto& row : repository().load_group_files(group_id)) paths.push_back(row.path);
        return paths;
    }
    // The keep is stored twice: as a file id on the group and as a flag on each member. Selecting
    // both gives one row per member, so two snapshots differ even if a refused call touched just
    // one of the two places. Ordering by m.id makes snapshots comparable row by row.
    Rows keep_rows() {
        return rows(db_path, "SELECT g.id, g.recommended_keep_file_id, m.file_id, m.is_recommended_keep "
                             "FROM duplicate_finder_group g JOIN duplicate_finder_group_file m ON m.group_id = g.id "
                             "ORDER BY m.id");
    }
};

TEST_F(RepositoryTest, SummaryCountsTheStoredRun) {
    // The small group has three files of 4 bytes and gains 2 x 4 = 8; the big one has two files of
    // 8 bytes and gains 1 x 8 = 8. That makes 16 bytes and 3 + 2 = 5 duplicates; the sixth scanned
    // file belongs to no group. Nothing is cleaned yet, so both groups are pending and the
    // remaining bytes equal the total.
    EXPECT_EQ(repository().load_run_summary(),
              (DuplicateRunSummary{.run_id = run_id, .group_count = 2, .scanned_file_count = 6,
                                   .duplicate_file_count = 5, .reclaimable_bytes = 16, .pending_group_count = 2,
                                   .remaining_reclaimable_bytes = 16}));
}

TEST_F(RepositoryTest, PagesComeLargestFirstThenByIdWithResolvedKeeps) {
    const auto page = repository().load_group_page(0, 10);
    ASSERT_EQ(page.size(), 2u);
    // Both groups can gain 8 bytes: the tie goes to the older group.
    EXPECT_LT(page[0].group_id, page[1].group_id);
    // Either group may have the lower id, so the small one is found by id instead of by position.
    const auto& small = page[0].group_id == group_of(small_a) ? page[0] : page[1];
    EXPECT_EQ(small.recommended_keep_path, small_a);
    EXPECT_EQ(small.recommended_keep_label, QStringLiteral("small/a"));
    EXPECT_EQ(small.scan_recommended_keep_path, small_a);
    EXPECT_EQ(small.duplicate_count, 3);
    EXPECT_FALSE(small.has_user_override());

    // The offset counts groups, not pages: offset 1 with limit 1 is the second group, and offset 2
    // is already past the end, which gives an empty page and no error.
    EXPECT_EQ(repository().load_group_page(1, 1).at(0).group_id, page[1].group_id);
    EXPECT_TRUE(repository().load_group_page(2, 10).empty());

    // A single delete shrinks the small group, which then comes after the big one.
    const auto removed = repository().delete_selected_file(group_of(small_c), file_id(small_c), dir.path() / "app.log");
    EXPECT_EQ(removed.deleted_path, small_c);
    EXPECT_EQ(trash.taken, std::vector<fs::path>{small_c});
    const auto reordered = repository().load_group_page(0, 10);
    ASSERT_EQ(reordered.size(), 2u);
    // With small/c gone the small group can gain only 1 x 4 = 4 bytes against 8 for the big one,
    // so size now decides the order and the tie on ids no longer matters.
    EXPECT_EQ(reordered[0].recommended_keep_path, big_new);
    EXPECT_EQ(reordered[1].reclaimable_bytes, 4);
}

TEST_F(RepositoryTest, KeepOverrideListsTheNewKeepFirstAndTheScansProposalSecond) {
    const auto small = group_of(small_a);
    // small/a is the scan's proposal, so choosing small/c makes the selected keep and the proposal
    // two different files. The listing then has three ranks to show: the keep, the proposal, and
    // the rest.
    ASSERT_TRUE(repository().set_recommended_keep(small, file_id(small_c)));

    const auto files = repository().load_group_files(small);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(member_paths(small), (std::vector<fs::path>{small_c, small_a, small_b}));
    // Positions count from 1 and follow the listing order, so the new keep takes number 1.
    EXPECT_EQ(files[0].duplicate_index, 1);
    EXPECT_TRUE(files[0].is_selected_keep);
    EXPECT_EQ(files[0].secondary_text(), QStringLiteral("(Selected keep by the user)"));
    EXPECT_EQ(files[1].secondary_text(), QStringLiteral("(Original recommendation from scan)"));
    // A file that is neither the keep nor the scan's proposal has no second line at all, which is
    // nullopt and not an empty text.
    EXPECT_EQ(files[2].secondary_text(), std::nullopt);
    EXPECT_EQ(files[2].display_path, QStringLiteral("small/b"));

    const auto page = repository().load_group_page(0, 10);
    const auto& summary = page[0].group_id == small ? page[0] : page[1];
    EXPECT_TRUE(summary.has_user_override());
    EXPECT_EQ(summary.selected_keep_text(), QStringLiteral("Selected file to keep: small/c"));
    // The override changes the selected keep only; the scan's proposal stays stored, and
    // has_user_override() can tell the two apart.
    EXPECT_EQ(summary.scan_recommended_keep_path, small_a);
}

TEST_F(RepositoryTest, PageWithFilesMatchesThePageAndEachGroupsFiles) {
    // After a keep change the page must show the new order too.
    const std::int64_t small = group_of(small_a);
    ASSERT_TRUE(repository().set_recommended_keep(small, file_id(small_c)));
    // The run has two groups: 75 takes both at once, the two pages of limit 1 split them, and
    // offset 2 starts past the end, where the expected list stays empty.
    for (const auto& [offset, limit] : std::vector<std::pair<int, int>>{{0, 75}, {0, 1}, {1, 1}, {2, 5}}) {
        // The expected page is put together from the separate reads, one query for the groups and
        // one for each group's files, so the combined read has to give the same rows in the same
        // order.
        std::vector<DuplicateGroupPageEntry> expected;
        for (const auto& group : repository().load_group_page(offset, limit)) {
            expected.push_back({.group = group, .files = repository().load_group_files(group.group_id)});
        }
        EXPECT_EQ(repository().load_group_page_with_files(offset, limit), expected) << offset << "+" << limit;
    }
}

// Stores an earlier version may have left: a keep column naming a file the group does not list, a member whose
// file row is gone, and members with the same time. Pages read them as a group's own reads do.
TEST_F(RepositoryTest, PagesReadInconsistentStoresAsTheGroupsOwnReadsDo) {
    const std::int64_t small = group_of(small_a);
    const std::int64_t big = group_of(big_old);
    {
        // The block ends the lifetime of this connection before the reads below open the same
        // database.
        auto db = quillmere::base::Database::open(db_path);
        // The big group's keep column now names small/c, which is not one of its members; the
        // member rows are not changed to match.
        db.prepare("UPDATE duplicate_finder_group SET recommended_keep_file_id = ? WHERE id = ?")
            .bind_all(file_id(small_c), big)
            .run();
        // With one time for all members, the time can no longer order them, so both kinds of read
        // must settle the tie in the same way.
        db.prepare("UPDATE duplicate_finder_group_file SET sort_modified_desc = 5 WHERE group_id = ?").bind_all(small).run();
        // Here the flags go too: no member of the big group is marked as keep or as the scan's
        // proposal, so neither flag can put a file first.
        db.prepare("UPDATE duplicate_finder_group_file SET sort_modified_desc = 5, is_recommended_keep = 0, "
                   "is_scan_recommended_keep = 0 WHERE group_id = ?")
            .bind_all(big)
            .run();
        // Flags small/b as the keep and marks it as missing at delete time. The CASE has no ELSE,
        // so last_action becomes NULL for the other members. The scan's flag is left alone, which
        // is why small/a is still the proposal below.
        db.prepare("UPDATE duplicate_finder_group_file SET is_recommended_keep = (file_id = ?), "
                   "last_action = CASE WHEN file_id = ? THEN 'missing_at_delete_time' END WHERE group_id = ?")
            .bind_all(file_id(small_b), file_id(small_b), small)
            .run();
        db.prepare("UPDATE duplicate_finder_group SET recommended_keep_file_id = ? WHERE id = ?")
            .bind_all(file_id(small_b), small)
            .run();
        // Removes the file row but not the member row, and comes last because the statements above
        // still bind this file's id.
        db.prepare("DELETE FROM duplicate_finder_file WHERE id = ?").bind_all(file_id(small_b)).run();
    }
    // Reads the same groups by offset and by seek; both results have to pass the same checks.
    const auto pages = {repository().load_group_page_with_files(0, 10),
                        DuplicateGroupPageReader(db_path, run_id).read_after(std::nullopt, 10)};
    for (const auto& page : pages) {
        ASSERT_EQ(page.size(), 2u);
        for (const DuplicateGroupPageEntry& entry : page) {
            // Compared with the group's own read instead of a fixed list, since the point is that
            // the reads agree on damaged rows, whatever order the ties take.
            EXPECT_EQ(entry.files, repository().load_group_files(entry.group.group_id)) << entry.group.group_id;
            if (entry.group.group_id == big) {
                // The group's column decides the keep path, even though no listed member carries
                // the flag and the named file belongs to the other group.
                EXPECT_EQ(entry.group.recommended_keep_path, small_c) << "the file the keep column names";
                EXPECT_FALSE(entry.group.selected_keep_missing);
            } else {
                ASSERT_EQ(entry.files.size(), 2u) << "the member without a file is not listed";
                // Numbers are given to the files that are listed, so dropping small/b leaves 1 and
                // 2 without a gap.
                EXPECT_EQ(entry.files[0].duplicate_index, 1);
                EXPECT_EQ(entry.files[1].duplicate_index, 2);
                // The path comes from the file row, which is gone, while the missing mark comes
                // from the member row, which is still there. So the keep has no path and yet is
                // reported as missing.
                EXPECT_EQ(entry.group.recommended_keep_path, std::nullopt);
                EXPECT_TRUE(entry.group.selected_keep_missing) << "its missing keep still counts";
                EXPECT_EQ(entry.group.scan_recommended_keep_path, small_a);
            }
        }
    }
}

TEST_F(RepositoryTest, KeepOverrideIsRefusedWithoutWriting) {
    const auto small = group_of(small_a);
    // Taken before the refused calls, so that one comparison after them covers all three.
    const Rows before = keep_rows();
    EXPECT_FALSE(repository().set_recommended_keep(small, file_id(big_old)));  // a file of another group
    EXPECT_FALSE(repository().set_recommended_keep(small + 100, file_id(small_b)));  // no such group
    // The group and the file do belong together here; only the run id is wrong, so the call must
    // check that the group belongs to its own run.
    EXPECT_FALSE(DuplicateFinderRepository(db_path, run_id + 1).set_recommended_keep(small, file_id(small_b)));
    EXPECT_EQ(keep_rows(), before);

    DuplicateCleanup(DuplicateFinderRunStore(db_path, store_options())).cleanup_keep_newest(run_id, dir.path() / "app.log");
    // A second snapshot, taken after the cleanup, so that the comparison below measures the
    // refused call alone and not what the cleanup may have written.
    const Rows cleaned = keep_rows();
    // The same choice is valid before a cleanup. Once the group has been cleaned its keep is
    // fixed, because files have already been deleted on the strength of it.
    EXPECT_FALSE(repository().set_recommended_keep(small, file_id(small_b)));
    EXPECT_EQ(keep_rows(), cleaned);
}

// Runs are forgotten when a scan starts, so the next one takes the same id: a repository opened for the earlier
// run neither reads the later one as its own nor changes it.
TEST_F(RepositoryTest, ARunAnotherScanTookTheIdOfIsNeitherReadNorChanged) {
    // No WHERE is needed: starting a scan forgets the earlier runs, so the table holds one row at
    // each of the two reads.
    const QString earlier_token = rows(db_path, "SELECT run_token FROM duplicate_finder_run").at(0).at(0);
    ASSERT_FALSE(earlier_token.isEmpty());
    // The id must be reused for the test to mean anything: with a new id, the id alone would tell
    // the runs apart and the token would not be tried.
    ASSERT_EQ(scan_and_store(), run_id);
    const QString later_token = rows(db_path, "SELECT run_token FROM duplicate_finder_run").at(0).at(0);
    ASSERT_NE(later_token, earlier_token);
    // Pairs the reused id with the token of the forgotten run, as a window left open across a new
    // scan would hold it.
    const DuplicateFinderRepository earlier(db_path, DuplicateRunRef{.id = run_id, .token = earlier_token},
                                            store_options());
    // Looked up after the second scan, so the group and file ids used below are valid ones of the
    // later run. The refusals then rest on the token and not on unknown ids.
    const auto small = group_of(small_a);
    const Rows before = keep_rows();

    // A replaced run shows differently by call: the summary throws, the keep change returns false,
    // the report is nullopt, and the delete returns a result whose failure_reason carries the
    // exception's text.
    EXPECT_THROW(earlier.load_run_summary(), DuplicateRunReplaced);
    EXPECT_FALSE(earlier.set_recommended_keep(small, file_id(small_b)));
    EXPECT_EQ(render_duplicate_finder_report(db_path, run_id, earlier_token), std::nullopt);
    const auto deleted = earlier.delete_selected_file(small, file_id(small_b), dir.path() / "app.log");
    EXPECT_EQ(deleted.failure_reason, QString::fromUtf8(DuplicateRunReplaced().what()));
    EXPECT_EQ(deleted.deleted_path, std::nullopt);
    EXPECT_TRUE(trash.taken.empty());
    EXPECT_EQ(keep_rows(), before);

    // The counterpart: the same id, group and file with the current token are accepted, which
    // shows that the token alone made the difference above.
    const DuplicateFinderRepository later(db_path, DuplicateRunRef{.id = run_id, .token = later_token}, store_options());
    EXPECT_EQ(later.load_run_summary().group_count, 2);
    EXPECT_TRUE(later.set_recommended_keep(small, file_id(small_b)));
    EXPECT_TRUE(render_duplicate_finder_report(db_path, run_id, later_token));
}

TEST_F(RepositoryTest, CleanedRunReportsEachItemWithItsOutcome) {
    // Both settings name small/b: the trash refuses that file only, and removing it fails with
    // permission denied. One item therefore ends as delete_failed while the others go through.
    trash.refuse_only = {small_b};
    trash.removal_errors = {{small_b, std::errc::permission_denied}};
    DuplicateCleanup(DuplicateFinderRunStore(db_path, store_options())).cleanup_keep_newest(run_id, dir.path() / "app.log");

    const auto report = render_duplicate_finder_report(db_path, run_id);
    ASSERT_TRUE(report);
    const QStringList lines = report->split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 17);  // eleven header lines, five items, and the empty text after the last line feed
    EXPECT_EQ(lines.mid(0, 11), (QStringList{
        "Quillmere Duplicate Finder Archive Report", "Root: " + to_qstring(root),
        "Algorithm: sha256", "Status: completed", "Files scanned: 6", "Files hashed: 6", "Duplicate groups: 2",
        "Unprocessed files: 0", "Skipped symlinks: 0", "", "Items:"}));
    EXPECT_EQ(lines[11], "retained_at_delete_time: big/new.bin");
    EXPECT_EQ(lines[12], "delete_succeeded: big/old.bin");
    EXPECT_EQ(lines[13], "retained_at_delete_time: small/a");
    // Only the start is compared; the text after the dash is the error's description, which is not
    // fixed here.
    EXPECT_TRUE(lines[14].startsWith(QStringLiteral("delete_failed: small/b \u2014 "))) << lines[14].toStdString();
    EXPECT_EQ(lines[15], "delete_succeeded: small/c");
    EXPECT_EQ(lines[16], "");

    const auto summary = repository().load_run_summary();
    // The big group completes; the small one closes with failures because of small/b. The two
    // deletions are big/old.bin and small/c.
    EXPECT_EQ(summary.completed_group_count, 1);
    EXPECT_EQ(summary.completed_with_failures_count, 1);
    EXPECT_EQ(summary.deleted_file_count, 2);
    // Zero although small/b was not deleted: a group closed with failures no longer adds to what
    // can still be reclaimed.
    EXPECT_EQ(summary.remaining_reclaimable_bytes, 0);
}

TEST(RepositoryReport, RunWithoutGroupsListsUnprocessedAndSkippedItems) {
    quillmere::testing::TempDir dir;
    const fs::path root = dir.path() / "root";
    dir.write("root/only", "unique");
    fs::create_symlink(root / "only", root / "link");
    const fs::path db_path = dir.path() / "app_state.sqlite";
    const DuplicateFinderRunStore store(db_path);
    // The exclude file does not exist. The scan still completes and records it as the one
    // unprocessed item.
    const DuplicateScanConfig config(root, {.exclude_files = {dir.path() / "no-such-excludes.txt"}});
    const std::int64_t run_id = store.start_run(config);
    store.complete_run(run_id, scan_duplicates(config));

    const QStringList lines = render_duplicate_finder_report(db_path, run_id)->split(QLatin1Char('\n'));
    // Eleven header lines, two items, and the empty text after the last line feed.
    ASSERT_EQ(lines.size(), 14);
    EXPECT_EQ(lines[6], "Duplicate groups: 0");
    EXPECT_EQ(lines[7], "Unprocessed files: 1");
    EXPECT_EQ(lines[8], "Skipped symlinks: 1");
    EXPECT_EQ(lines[11], "skipped_symlink: link");
    EXPECT_TRUE(lines[12].startsWith(QStringLiteral("unprocessed: "))) << lines[12].toStdString();

    const auto unprocessed = DuplicateFinderRepository(db_path, run_id).load_unprocessed_page(0, 10);
    // The page lists skipped symlinks together with unprocessed files, so it has two entries while
    // the report's header counts one of each.
    ASSERT_EQ(unprocessed.size(), 2u);
    EXPECT_EQ(unprocessed[0].path, root / "link");
    EXPECT_EQ(DuplicateFinderRepository(db_path, run_id).load_run_summary().skipped_symlink_count, 1);
    EXPECT_EQ(duplicate_status_text(DuplicateFinderRepository(db_path, run_id).load_run_summary()),
              QStringLiteral("No duplicate groups found. 1 files could not be processed. 1 symlinks were skipped."));
}

TEST(RepositoryReport, NamesWithLineBreaksStayOnTheirLine) {
    quillmere::testing::TempDir dir;
    const fs::path root = dir.path() / "root";
    // Written out raw, this name would break its item line in two, and the second half would read
    // like an item of its own. The report must print the line feed as a backslash and an n.
    dir.write("root/one\nunprocessed: forged", "same");
    dir.write("root/two\rcr", "same");
    const fs::path db_path = dir.path() / "app_state.sqlite";
    const DuplicateFinderRunStore store(db_path);
    const DuplicateScanConfig config(root, {});
    const std::int64_t run_id = store.start_run(config);
    store.complete_run(run_id, scan_duplicates(config));

    const QString report = *render_duplicate_finder_report(db_path, run_id);
    // Checked apart from the line count, because splitting at line feeds would not notice a raw
    // carriage return.
    EXPECT_FALSE(report.contains(QLatin1Char('\r')));
    const QStringList lines = report.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 14) << report.toStdString();  // eleven header lines, two items, the end
    EXPECT_EQ(lines[11], QStringLiteral("duplicate: one\\nunprocessed: forged"));
    EXPECT_EQ(lines[12], QStringLiteral("duplicate: two\\rcr"));
}

TEST(RepositoryReport, MissingRunOrDatabaseIsAnError) {
    quillmere::testing::TempDir dir;
    const fs::path db_path = dir.path() / "app_state.sqlite";
    // Reading must fail without creating the database: an empty file left behind would look like a
    // store.
    EXPECT_ANY_THROW(DuplicateFinderRepository(db_path, 1).load_run_summary());
    EXPECT_FALSE(fs::exists(db_path));

    // From here on the store exists but holds no runs. The report answers an unknown run with
    // nullopt, while the repository's page read throws.
    DuplicateFinderRunStore(db_path).ensure_schema();
    EXPECT_EQ(render_duplicate_finder_report(db_path, 7), std::nullopt);
    EXPECT_ANY_THROW(DuplicateFinderRepository(db_path, 7).load_group_page(0, 10));
}

TEST(ResolveStoredPath, LocalRunsJoinRelativePathsAndCloudRunsKeepThem) {
    struct Case {
        const char* root;
        const char* provider;
        const char* stored;
        std::optional<fs::path> expected;
    };
    // An empty provider counts as local, and blanks around the name are ignored. For local runs an
    // absolute stored path wins over the root, and an empty root leaves the stored path relative.
    // Cloud runs never join: "Photos" and "2024/x.jpg" stay "2024/x.jpg". An empty stored path
    // gives nullopt, since joining it would name the root itself.
    const std::vector<Case> cases = {
        {"/data/root", "local", "a/b.txt", fs::path("/data/root/a/b.txt")},
        {"/data/root", "", "a/b.txt", fs::path("/data/root/a/b.txt")},
        {"/data/root", "local", "/elsewhere/c", fs::path("/elsewhere/c")},
        {"/data/root/", "local", "a/b.txt", fs::path("/data/root/a/b.txt")},
        {"/", "local", "a", fs::path("/a")},
        {"relative/root", " local ", "a", fs::path("relative/root/a")},
        {"", "local", "a/b.txt", fs::path("a/b.txt")},
        {"Photos", "dropbox", "2024/x.jpg", fs::path("2024/x.jpg")},
        {"My Drive", "google_drive", "x.jpg", fs::path("x.jpg")},
        {"/data/root", "local", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_stored_path(QString::fromUtf8(c.root), QString::fromUtf8(c.provider), QString::fromUtf8(c.stored)),
                  c.expected)
            << c.root << " " << c.provider << " " << c.stored;
    }
}

// The window's reads and a cleanup's read take a group's files from one reader of their columns: each stored
// column must come back in its own field, for a cloud run whose rows fill every one of them.
TEST(RepositoryCloudRun, EveryReadOfAGroupsFilesTakesEachColumnIntoItsOwnField) {
    quillmere::testing::TempDir dir;
    const fs::path db_path = dir.path() / "app_state.sqlite";
    const DuplicateFinderRunStore store(db_path);
    const quillmere::storage::StorageLocation drive("google_drive", "root-id", "Photos");
    const DuplicateRunRef run = store.begin_run(DuplicateScanConfig("Photos", {.root_location = drive}));
    // Builds each text field from the path or the id with its own prefix or suffix, so a column
    // read into the wrong field shows up as a wrong value instead of an equal one.
    const auto cloud = [&](const char* path, const char* id, double mtime) {
        return DuplicateFileRecord{
            .path = path, .size = 5, .modified_time = mtime,
            .cloud = CloudFileDetails{.display_path = QString::fromUtf8(path) + " [id " + id + "]",
                                      .location = drive.with_relative_path(QString::fromUtf8(path), QString::fromUtf8(id)),
                                      .item_id = QString::fromUtf8(id),
                                      .web_view_link = QStringLiteral("https://x/") + id,
                                      .revision = QStringLiteral("rev-") + id}};
    };
    DuplicateScanResult result{.root = "Photos", .hash_algorithm = "sha256"};
    // The result is built by hand, without a scan. B has the later time, 200 against 100, so it
    // becomes the scan's proposal.
    result.duplicate_groups = {
        {.digest = "d", .size = 5, .files = {cloud("2024/old.jpg", "A", 100), cloud("2024/new.jpg", "B", 200)}}};
    store.complete_run(run.id, result);
    const std::int64_t group = rows(db_path, "SELECT id FROM duplicate_finder_group").at(0).at(0).toLongLong();
    const std::int64_t old_id =
        rows(db_path, "SELECT id FROM duplicate_finder_file WHERE item_id = 'A'").at(0).at(0).toLongLong();
    const std::int64_t new_id =
        rows(db_path, "SELECT id FROM duplicate_finder_file WHERE item_id = 'B'").at(0).at(0).toLongLong();

    // The person keeps the older file, so the keep and the scan's pick are two files.
    const DuplicateFinderRepository repository(db_path, run);
    ASSERT_TRUE(repository.set_recommended_keep(group, old_id));
    // Must follow the keep change, which a cleaned group would refuse. One file gets a note and
    // the other an error, so mixing up those two columns would be seen: the second expected row
    // has no action_note although its error is "refused".
    store.groups_of(run).record_group_cleanup(
        group,
        {{.file_id = old_id, .action = FileCleanupAction::retained_at_delete_time, .note = QStringLiteral("kept")},
         {.file_id = new_id, .action = FileCleanupAction::delete_failed, .error = QStringLiteral("refused")}},
        GroupCleanupState::completed_with_failures);

    // The window's order: the chosen keep A comes first although it is older, then the scan's
    // proposal B.
    const std::vector<DuplicateGroupRow> expected = {
        {.file_id = old_id, .duplicate_index = 1, .path = quillmere::base::PackedPath("2024/old.jpg"), .size = 5,
         .modified_time = 100, .item_id = QStringLiteral("A"), .web_view_link = QStringLiteral("https://x/A"),
         .provider = QStringLiteral("google_drive"), .display_path = QStringLiteral("2024/old.jpg [id A]"),
         .is_selected_keep = true, .is_scan_recommended_keep = false,
         .last_action = FileCleanupAction::retained_at_delete_time, .action_note = QStringLiteral("kept")},
        {.file_id = new_id, .duplicate_index = 2, .path = quillmere::base::PackedPath("2024/new.jpg"), .size = 5,
         .modified_time = 200, .item_id = QStringLiteral("B"), .web_view_link = QStringLiteral("https://x/B"),
         .provider = QStringLiteral("google_drive"), .display_path = QStringLiteral("2024/new.jpg [id B]"),
         .is_selected_keep = false, .is_scan_recommended_keep = true,
         .last_action = FileCleanupAction::delete_failed, .action_note = std::nullopt},
    };
    EXPECT_EQ(repository.load_group_files(group), expected);
    for (const auto& page : {repository.load_group_page_with_files(0, 10),
                             DuplicateGroupPageReader(db_path, run.id).read_after(std::nullopt, 10)}) {
        ASSERT_EQ(page.size(), 1u);
        EXPECT_EQ(page[0].files, expected);
        // The group's own columns are resolved through two different files: the keep through A and
        // the proposal through B.
        EXPECT_EQ(page[0].group.recommended_keep_item_id, QStringLiteral("A"));
        EXPECT_EQ(page[0].group.scan_recommended_keep_label, QStringLiteral("2024/new.jpg [id B]"));
    }

    // The cleanup's read orders by time, so B comes before A, the reverse of the window's listing.
    // The keep flags must follow their files and not their positions.
    const std::optional<StoredGroup> stored = store.groups_of(run).read_group(group, GroupFileOrder::newest_first);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->files.size(), 2u);
    struct Expected {
        std::int64_t file_id;
        const char* stored_path;
        const char* item_id;
        const char* revision;
        double modified_time;
        bool current_keep;
        bool scan_keep;
    };
    const Expected files[] = {{new_id, "2024/new.jpg", "B", "rev-B", 200, false, true},
                              {old_id, "2024/old.jpg", "A", "rev-A", 100, true, false}};
    for (std::size_t i = 0; i < 2; ++i) {
        const StoredGroupFile& file = stored->files[i];
        const Expected& e = files[i];
        EXPECT_EQ(file.file_id, e.file_id) << i;
        EXPECT_EQ(file.stored_path, e.stored_path) << i;
        EXPECT_EQ(file.provider, QStringLiteral("google_drive")) << i;
        EXPECT_EQ(file.item_id, QString::fromUtf8(e.item_id)) << i;
        EXPECT_EQ(file.revision, QString::fromUtf8(e.revision)) << i;
        EXPECT_EQ(file.size, 5) << i;
        EXPECT_EQ(file.modified_time, e.modified_time) << i;
        EXPECT_EQ(file.current_keep, e.current_keep) << i;
        EXPECT_EQ(file.scan_keep, e.scan_keep) << i;
    }
}

} // namespace

namespace {

// Six groups whose page order has runs of equal keys: three groups that reclaim 8 bytes, two that reclaim 6,
// and one that reclaims 5.
class PagedRunTest : public ScannedTree {
protected:
    std::int64_t run_id = 0;
    // The groups in page order, read once after the scan; key_before() takes its seek keys from
    // here.
    std::vector<DuplicateGroupSummary> order;
    void SetUp() override {
        ScannedTree::SetUp();
        // The length of the content sets what a pair reclaims: 8 bytes here, which ties with the
        // two groups of the base tree. Further down, "midmid" and "MIDMID" have the same size but
        // different bytes, so they form two groups of 6.
        for (const char* name : {"tie/a", "tie/b"}) dir.write(std::string("root/") + name, "TIETIETI");
        for (const char* name : {"mid/a", "mid/b"}) dir.write(std::string("root/") + name, "midmid");
        for (const char* name : {"mid2/a", "mid2/b"}) dir.write(std::string("root/") + name, "MIDMID");
        for (const char* name : {"five/a", "five/b"}) dir.write(std::string("root/") + name, "abcde");
        run_id = scan_and_store();
        // The limit is far above the six groups, so one page holds the complete order.
        order = repository().load_group_page(0, 100);
    }
    DuplicateFinderRepository repository() { return DuplicateFinderRepository(db_path, run_id, store_options()); }
    // The seek key of the group shown last before `offset`; none for the first page.
    std::optional<DuplicateGroupPageKey> key_before(std::size_t offset) const {
        // Offset 3, for example, takes order[2], the last 8-byte group, so the page after its key
        // starts with the first 6-byte group. The id belongs in the key because the bytes alone
        // can't tell which of the tied groups were already shown.
        if (offset == 0) return std::nullopt;
        const DuplicateGroupSummary& last = order.at(offset - 1);
        return DuplicateGroupPageKey{.reclaimable_bytes = last.reclaimable_bytes, .group_id = last.group_id};
    }
};

std::vector<std::int64_t> reclaimable(const std::vector<DuplicateGroupSummary>& groups) {
    std::vector<std::int64_t> bytes;
    for (const auto& group : groups) bytes.push_back(group.reclaimable_bytes);
    return bytes;
}

} // namespace

TEST_F(PagedRunTest, PagesAfterTheLastGroupShownMatchOffsetPagesAtEachBoundary) {
    // The offsets in the table below are chosen for exactly this pattern of ties; a changed tree
    // would move the boundaries away from what the case names say.
    ASSERT_EQ(reclaimable(order), (std::vector<std::int64_t>{8, 8, 8, 6, 6, 5}));
    struct Case {
        const char* name;
        std::size_t offset;
        std::int64_t limit;
    };
    // Offset 1 seeks after the first 8-byte group and must still return the other two. Offset 4
    // seeks after the first 6-byte group and returns the second one and the 5-byte group, two
    // entries for a limit of 10. Offset 6 seeks after the last group and returns none.
    const Case cases[] = {
        {"first page", 0, 2},
        {"middle page whose previous group shares the key of its first", 1, 2},
        {"page after the last of three equal keys", 3, 2},
        {"page ending on a group with the same key as the next", 2, 2},
        {"last page, shorter than the limit, after an equal key", 4, 10},
        {"after the last group", 6, 10},
    };
    // One reader serves all the cases, so a key from one read must not affect the next.
    DuplicateGroupPageReader kept(db_path, run_id);
    for (const Case& c : cases) {
        const auto by_offset = repository().load_group_page_with_files(static_cast<std::int64_t>(c.offset), c.limit);
        EXPECT_EQ(repository().load_group_page_after(key_before(c.offset), c.limit), by_offset) << c.name;
        EXPECT_EQ(kept.read_after(key_before(c.offset), c.limit), by_offset) << c.name << " (kept connection)";
    }
}

TEST_F(PagedRunTest, WalkingSeekPagesShowsEveryGroupOnceInOrderAtAnyPageSize) {
    const auto all = repository().load_group_page_with_files(0, 100);
    ASSERT_EQ(all.size(), 6u);
    for (const bool kept_connection : {false, true}) {
        // Runs from one group per page to 7, one more than there are groups, so page ends fall
        // inside and between the ties.
        for (const std::int64_t limit : {1, 2, 3, 4, 5, 6, 7}) {
            DuplicateGroupPageReader kept(db_path, run_id);
            std::vector<DuplicateGroupPageEntry> walked;
            std::optional<DuplicateGroupPageKey> after;
            // A bound against endless paging: size 1 needs six pages and one empty one to stop, so
            // 10 is enough. If a key failed to move forward, the loop would still end and the
            // comparison below would fail.
            for (int page = 0; page < 10; ++page) {
                auto next = kept_connection ? kept.read_after(after, limit)
                                            : repository().load_group_page_after(after, limit);
                if (next.empty()) break;
                EXPECT_LE(static_cast<std::int64_t>(next.size()), limit);
                // The next page starts after the last group really received, so the walk needs no
                // offset.
                after = page_key_of(next.back().group);
                walked.insert(walked.end(), next.begin(), next.end());
            }
            // Equality with the single large page rules out a repeated, a skipped and a misplaced
            // group at once.
            EXPECT_EQ(walked, all) << "page size " << limit << (kept_connection ? ", kept connection" : "");
        }
    }
}

TEST_F(PagedRunTest, AKeptConnectionReadsWhatChangedSinceItsLastPage) {
    DuplicateGroupPageReader kept(db_path, run_id);
    const auto first = kept.read_after(std::nullopt, 1);
    ASSERT_EQ(first.size(), 1u);
    const DuplicateGroupPageEntry& group = first.front();
    ASSERT_EQ(group.files.size(), 2u);
    // The keep is listed first, so the second file is one that is not yet the keep.
    const std::int64_t other = group.files.at(1).file_id;
    // Written through a separate repository object while `kept` stays in use.
    ASSERT_TRUE(repository().set_recommended_keep(group.group.group_id, other));

    // The same reader and the same key as before: it must query again and not return rows or a
    // database snapshot held since its first page.
    const auto again = kept.read_after(std::nullopt, 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.front().files.front().file_id, other) << "the new keep is listed first";
    EXPECT_EQ(again, repository().load_group_page_with_files(0, 1));
}

TEST(DuplicateGroupPageReader, AMissingRunIsAnErrorOnItsFirstRead) {
    const QTemporaryDir dir;
    const std::filesystem::path db = to_path(dir.path()) / "absent.sqlite";
    // Creating the reader for a database that doesn't exist must not throw; the error belongs to
    // the first read.
    DuplicateGroupPageReader kept(db, 1);
    EXPECT_ANY_THROW(kept.read_after(std::nullopt, 10));
    EXPECT_FALSE(std::filesystem::exists(db)) << "reading never creates a store";
}

// Names whose bytes are not UTF-8, from the scan through the store to the cleanup and the window's rows.
#include "app_fixture.h"

#include "duplicate_finder/app/repository.h"
#include "duplicate_finder/engine/duplicate_cleanup.h"
#include "duplicate_finder/engine/local_duplicate_scan.h"

#include "base/sqlite.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using namespace quillmere::duplicate_finder;
using namespace quillmere::duplicate_finder::testing;

namespace {

class UndecodableNamesTest : public ::testing::Test {
protected:
    quillmere::testing::TempDir dir;
    fs::path root = dir.path() / "root";
    fs::path db_path = dir.path() / "state" / "app_state.sqlite";
    fs::path log = dir.path() / "logs" / "cleanup.log";
    quillmere::testing::FakeTrash trash{dir.path() / "bin"};

    fs::path file(const std::string& name, const std::string& content, double mtime) {
        const fs::path path = dir.write("root/" + name, content);
        set_mtime(path, mtime);
        return path;
    }
    RunStoreOptions options() { return {.trash = &trash}; }
    std::int64_t scan_and_store() {
        const DuplicateScanConfig config(root);
        const DuplicateFinderRunStore store(db_path, options());
        const auto run_id = store.start_run(config);
        store.complete_run(run_id, scan_duplicates(config));
        return run_id;
    }
    std::vector<DuplicateGroupRow> only_group(std::int64_t run_id) {
        const DuplicateFinderRepository repository(db_path, run_id, options());
        const auto page = repository.load_group_page_with_files(0, 10);
        EXPECT_EQ(page.size(), 1u);
        return page.empty() ? std::vector<DuplicateGroupRow>{} : page[0].files;
    }
};

// "y\xff.bin" and its copy are duplicates; "y\uFFFD.bin", what the first became when names were stored as text,
// holds other bytes of the same size and time. Keep newest must take the copy of "y\xff.bin", nothing else.
TEST_F(UndecodableNamesTest, KeepNewestTrashesTheDuplicateAndNotTheFileItsNameOnceBecame) {
    const fs::path undecodable = file("y\xff.bin", "same bytes", 1000);
    const fs::path newest = file("y_copy.bin", "same bytes", 2000);
    const fs::path lookalike = file("y\xef\xbf\xbd.bin", "other byte", 1000);
    const auto run_id = scan_and_store();

    const auto files = only_group(run_id);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, newest);
    EXPECT_EQ(files[1].path, undecodable);
    EXPECT_EQ(files[1].display_name(), QStringLiteral("y\\xff.bin"));
    EXPECT_EQ(files[1].file_name(), QStringLiteral("y\\xff.bin"));

    const auto summary = DuplicateCleanup(DuplicateFinderRunStore(db_path, options())).cleanup_keep_newest(run_id, log);
    EXPECT_EQ(summary.deleted_file_count, 1);
    EXPECT_EQ(trash.taken, std::vector<fs::path>{undecodable});
    EXPECT_EQ(quillmere::testing::read_file(lookalike), "other byte");
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_EQ(only_group(run_id)[1].last_action, FileCleanupAction::delete_succeeded);
}

// Two names that differ only in bytes that are not UTF-8 are two files: the scan stores both, and the single
// delete takes the one asked for.
TEST_F(UndecodableNamesTest, NamesDifferingOnlyInUndecodableBytesAreTwoFiles) {
    const fs::path older = file("a\xfe.bin", "twin", 1000);
    const fs::path newer = file("a\xff.bin", "twin", 2000);
    const auto run_id = scan_and_store();
    EXPECT_EQ(rows(db_path, "SELECT status, duplicate_group_count FROM duplicate_finder_run"),
              (Rows{{"completed", "1"}}));

    const auto files = only_group(run_id);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, newer);
    EXPECT_EQ(files[1].path, older);
    EXPECT_NE(files[0].file_id, files[1].file_id);

    const DuplicateFinderRepository repository(db_path, run_id, options());
    const auto group_id = repository.load_group_page(0, 1).at(0).group_id;
    const auto deleted = repository.delete_selected_file(group_id, files[1].file_id, log);
    EXPECT_EQ(deleted.deleted_path, older);
    EXPECT_EQ(trash.taken, std::vector<fs::path>{older});
    EXPECT_TRUE(fs::exists(newer));
}

// A scan an earlier version stored holds "y\uFFFD.bin" where the disk has "y\xff.bin": that group is left
// alone, since its name may stand for another file; a group of names it stored whole is cleaned as before.
TEST_F(UndecodableNamesTest, ACleanupOfARunStoredByAnEarlierVersionSkipsGroupsWithLostBytes) {
    file("y\xff.bin", "same bytes", 1000);
    const fs::path newest = file("y_copy.bin", "same bytes", 2000);
    const fs::path lookalike = file("y\xef\xbf\xbd.bin", "other byte", 1000);
    const fs::path plain_old = file("plain/old.txt", "plain", 1000);
    const fs::path plain_new = file("plain/new.txt", "plain", 2000);
    const auto run_id = scan_and_store();
    {
        auto db = quillmere::base::Database::open(db_path);
        db.exec("UPDATE duplicate_finder_file SET path = 'y\xef\xbf\xbd.bin', path_key = 'y\xef\xbf\xbd.bin', "
                "display_path = 'y\xef\xbf\xbd.bin' WHERE path = CAST(X'79FF2E62696E' AS BLOB)");
        ASSERT_EQ(db.changes(), 1);
        db.exec("ALTER TABLE duplicate_finder_run DROP COLUMN path_format");
    }

    const auto summary = DuplicateCleanup(DuplicateFinderRunStore(db_path, options())).cleanup_keep_newest(run_id, log);
    EXPECT_EQ(summary.completed_with_failures_count, 1);
    EXPECT_EQ(summary.completed_group_count, 1);
    EXPECT_EQ(trash.taken, std::vector<fs::path>{plain_old});
    EXPECT_EQ(quillmere::testing::read_file(lookalike), "other byte");
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_TRUE(fs::exists(plain_new));
    EXPECT_EQ(rows(db_path, "SELECT DISTINCT last_action FROM duplicate_finder_group_file gf JOIN duplicate_finder_file f "
                            "ON f.id = gf.file_id WHERE f.path LIKE 'y%'"),
              (Rows{{"cleanup_skipped"}}));
}

} // namespace

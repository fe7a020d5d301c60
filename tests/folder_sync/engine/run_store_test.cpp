/*
 * Drives FolderSyncRunStore through its calls and then reads the SQLite tables directly, to pin
 * down what is stored as well as what is returned. A run starts as a preview or a sync, gathers
 * entries or failure paths under its id, and ends as completed, failed or canceled. Beginning a
 * preview clears the runs before it and reuses their ids, so a sync holds an id together with a
 * token, and the later tests check when such a reference still counts.
 */
#include "engine_fixture.h"

#include "base/paths.h"
#include "folder_sync/engine/run/run_store.h"

#include "base/sqlite.h"
#include "support/error_capture.h"

#include <functional>

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;
using quillmere::base::Database;
using quillmere::base::to_qstring;
using quillmere::testing::expect_error;

namespace {

class RunStoreTest : public ::testing::Test {
protected:
    SyncTree tree;
    const fs::path db_path = tree.dir.path() / "state" / "app_state.sqlite";
    // Constructing the store makes no tables yet: the test with the older database creates
    // folder_sync_run itself after this point, which would fail if the table existed.
    FolderSyncRunStore store{db_path};
    SyncConfig config = tree.config({.exclude_patterns = {"a", "b"}, .delete_extra_target_files = true});

    // Opens a connection of its own for each query, so the tests see what the store has committed
    // and not what it holds in an open transaction.
    Database db() { return Database::open(db_path); }
    std::int64_t scalar(const char* sql) {
        auto database = db();
        auto stmt = database.prepare(sql);
        // No row gives -1, which no count can be, so a missing row is not mistaken for zero.
        return stmt.step() ? stmt.column_int64(0) : -1;
    }
    QString text(const char* sql, std::int64_t id) {
        auto database = db();
        auto stmt = database.prepare(sql);
        // Parameters count from 1 and columns from 0. The statement passed in needs exactly one
        // placeholder, for the run id.
        stmt.bind(1, id);
        return stmt.step() ? stmt.column_qstring(0) : QStringLiteral("<no row>");
    }
};

TEST_F(RunStoreTest, OnlyTheLatestPreviewAndItsSyncsSurvive) {
    const FolderSyncRunRef first = store.begin_preview_run(config);
    EXPECT_EQ(first.id, 1);
    // Mode 2 is SQLite's incremental vacuum. It has to be chosen before the first table is made,
    // so a new database is where it can be checked.
    EXPECT_EQ(scalar("PRAGMA auto_vacuum"), 2);
    EXPECT_EQ(store.start_sync_run(config, first), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM folder_sync_run"), 2);
    EXPECT_EQ(text("SELECT authorized_preview_run_id FROM folder_sync_run WHERE id = ?", 2), "1");
    EXPECT_EQ(store.authorized_preview(2), first);
    store.append_sync_failure_paths(2, rel({"x.txt"}));

    // The id comes again; the token never does.
    const FolderSyncRunRef second = store.begin_preview_run(config);
    EXPECT_EQ(second.id, 1);
    EXPECT_NE(second.token, first.token);
    EXPECT_FALSE(second.token.isEmpty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM folder_sync_run"), 1);
    // The failure path belonged to sync run 2 and has to go with it, or a later run with the same
    // id would inherit it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM folder_sync_sync_failure_entry"), 0);

    // The columns are joined into one text to compare them at once. Joining with a NULL gives NULL
    // in SQL, so a match also shows that none of these columns is NULL.
    EXPECT_EQ(text("SELECT run_kind || '|' || status || '|' || retry_batch_sizes || '|' || exclude_patterns_text || '|' || "
                   "delete_extra_target_files || '|' || sync_backend FROM folder_sync_run WHERE id = ?",
                   1),
              "preview|running|3,2,1|a\nb|1|builtin");
    EXPECT_EQ(text("SELECT source_path FROM folder_sync_run WHERE id = ?", 1), to_qstring(tree.src));
    // The offset shows that the time is stored in UTC.
    EXPECT_TRUE(text("SELECT started_at FROM folder_sync_run WHERE id = ?", 1).endsWith("+00:00"));
}

TEST_F(RunStoreTest, CompletedPreviewKeepsItsRowsAndCounts) {
    const std::int64_t id = store.start_preview_run(config);
    // The numbers fit together: 2 only in the source, 1 changed and 1 unchanged make 4 source
    // files; 1 changed, 1 only in the target and 1 unchanged make 3 target files.
    PreviewResult result{
        .total_source_files = 4,
        .total_target_files = 3,
        .source_only = {"a.txt", "sub/new.txt"},
        .changed = {"c.txt"},
        .target_only = {"t.txt"},
        .unchanged_count = 1,
        .unchanged = {"u.txt"},
        .source_remote_items = {{"a.txt", "id-a", std::nullopt}, {"c.txt", "id-c", QStringLiteral("https://x/c")}},
        .target_remote_items = {{"t.txt", "id-t", QStringLiteral("https://x/t")}},
    };
    store.complete_preview_run(id, result);
    store.complete_preview_run(id, result);  // replaces, never doubles
    auto database = db();
    // Ordering by id gives the order of insertion, so the test also fixes the sequence of the
    // categories, which sort_group numbers from 0 to 3.
    auto rows = database.prepare("SELECT category, path, item_id, web_view_link, sort_group FROM folder_sync_preview_entry ORDER BY id");
    QStringList got;
    while (rows.step()) {
        // The four texts are filled in by one call, so a percent sign in a path could not be taken
        // for a placeholder; the number then fills the fifth.
        got << QStringLiteral("%1 %2 [%3] [%4] %5")
                   .arg(rows.text_of("category"), rows.text_of("path"), rows.text_of("item_id"), rows.text_of("web_view_link"))
                   .arg(rows.int64_of("sort_group"));
    }
    // Remote items are matched by path: the changed file takes its id and link from the source
    // side, t.txt from the target side. A file without an item, or an item without a link, leaves
    // empty text.
    EXPECT_EQ(got, QStringList({"source_only a.txt [id-a] [] 0", "source_only sub/new.txt [] [] 0",
                                "changed c.txt [id-c] [https://x/c] 1", "target_only t.txt [id-t] [https://x/t] 2",
                                "unchanged u.txt [] [] 3"}));
    // Read as completed, then 4, 3, 2, 1, 1, 1 in the order of the columns.
    EXPECT_EQ(text("SELECT status || total_source_files || total_target_files || source_only_count || changed_count || "
                   "target_only_count || unchanged_count FROM folder_sync_run WHERE id = ?",
                   id),
              "completed432111");
    EXPECT_NE(text("SELECT completed_at FROM folder_sync_run WHERE id = ?", id), "");
}

TEST_F(RunStoreTest, EndingRuns) {
    const std::int64_t preview = store.start_preview_run(config);
    store.mark_run_canceled(preview, QStringLiteral("Preview canceled by user."));
    // The three bars in a row stand for an empty code and an empty stage: a cancel keeps its
    // message but is not recorded as an error.
    EXPECT_EQ(text("SELECT status || '|' || error_code || '|' || error_stage || '|' || safe_message FROM folder_sync_run WHERE id = ?",
                   preview),
              "canceled|||Preview canceled by user.");
    EXPECT_FALSE(text("SELECT completed_at FROM folder_sync_run WHERE id = ?", preview).isEmpty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM folder_sync_preview_entry"), 0);

    const std::int64_t sync = store.start_sync_run(config);
    store.complete_sync_run(sync, {.status = FolderSyncRunStatus::failed, .failure_count = 3, .log_file_path = "/l", .error_code = "sync_unresolved_failures",
                                   .error_stage = "copy_update", .safe_message = "Sync finished with unresolved failures."});
    EXPECT_EQ(text("SELECT status || '|' || failure_count || '|' || log_file_path || '|' || error_code FROM folder_sync_run WHERE id = ?",
                   sync),
              "failed|3|/l|sync_unresolved_failures");
    // The run has already ended as failed; marking it again overwrites the code, stage and message
    // from before.
    store.mark_run_failed(sync, "c", "s", "m");
    EXPECT_EQ(text("SELECT status || error_code || error_stage || safe_message FROM folder_sync_run WHERE id = ?", sync), "failedcsm");

    store.mark_run_canceled(99, QStringLiteral("x"));  // no such run: nothing changes, nothing is raised
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM folder_sync_run"), 2);
}

TEST_F(RunStoreTest, FailurePathsAreNormalisedAndHeldOnce) {
    // Starting a preview clears the runs before it, so it comes before the sync; the two together
    // are the count of 2 at the end.
    store.start_preview_run(config);
    const std::int64_t run = store.start_sync_run(config);
    // Doubled slashes and a leading dot are removed first, so three of the four spellings become
    // a/b and are held once.
    store.append_sync_failure_paths(run, rel({"a/b", "a//b", "./a/b", "a-b"}));
    store.append_sync_failure_paths(run, rel({"a/b"}));
    // In text order a-b comes first, because the hyphen sorts before the slash. Comparing path
    // components would put a/b first, since a is shorter than a-b.
    EXPECT_EQ(texts(store.load_sync_failure_paths(run)), (std::vector<std::string>{"a-b", "a/b"}));  // text order
    // Drops the paths held so far and, like appending, keeps a repeated path once.
    store.replace_sync_failure_paths(run, rel({"z", "z"}));
    EXPECT_EQ(texts(store.load_sync_failure_paths(run)), std::vector<std::string>{"z"});
    store.clear_sync_failure_paths(run);
    EXPECT_TRUE(store.load_sync_failure_paths(run).empty());
    // Values are bound, so a path that looks like SQL is just a path.
    store.append_sync_failure_paths(run, rel({"x'); DROP TABLE folder_sync_run; --"}));
    EXPECT_EQ(store.load_sync_failure_paths(run).size(), 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM folder_sync_run"), 2);
}

TEST_F(RunStoreTest, OlderDatabaseGainsTheNewColumns) {
    {
        fs::create_directories(db_path.parent_path());
        // Closes at the end of this block, so the store does not meet a connection that is still
        // open.
        auto database = db();
        // These tables lack the columns for the confirmed preview and for remote items. The
        // inserted row has to come through the change of schema with its data.
        database.exec(
            "CREATE TABLE folder_sync_run (id INTEGER PRIMARY KEY, run_kind TEXT NOT NULL, status TEXT NOT NULL, "
            "source_path TEXT NOT NULL, target_path TEXT NOT NULL, output_dir TEXT NOT NULL, sync_backend TEXT NOT NULL, "
            "rsync_bin TEXT NOT NULL, batch_size INTEGER NOT NULL, max_retries INTEGER NOT NULL, retry_batch_sizes TEXT NOT NULL, "
            "default_excludes INTEGER NOT NULL, exclude_patterns_text TEXT NOT NULL DEFAULT '', exclude_files_text TEXT NOT NULL "
            "DEFAULT '', delete_extra_target_files INTEGER NOT NULL, total_source_files INTEGER NOT NULL DEFAULT 0, "
            "total_target_files INTEGER NOT NULL DEFAULT 0, source_only_count INTEGER NOT NULL DEFAULT 0, changed_count INTEGER "
            "NOT NULL DEFAULT 0, target_only_count INTEGER NOT NULL DEFAULT 0, unchanged_count INTEGER NOT NULL DEFAULT 0, "
            "failure_count INTEGER NOT NULL DEFAULT 0, log_file_path TEXT NOT NULL DEFAULT '', diff_report_path TEXT NOT NULL "
            "DEFAULT '', failed_list_path TEXT NOT NULL DEFAULT '', error_code TEXT NOT NULL DEFAULT '', error_stage TEXT NOT "
            "NULL DEFAULT '', safe_message TEXT NOT NULL DEFAULT '', started_at TEXT NOT NULL, completed_at TEXT);"
            "CREATE TABLE folder_sync_preview_entry (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, category TEXT NOT NULL, "
            "path TEXT NOT NULL, sort_group INTEGER NOT NULL);"
            "INSERT INTO folder_sync_preview_entry (run_id, category, path, sort_group) VALUES (7, 'changed', 'old.txt', 1);");
    }
    store.ensure_schema();
    // The old row gets empty text in the new columns. A NULL in either would make the joined value
    // NULL and not a single bar.
    EXPECT_EQ(text("SELECT item_id || '|' || web_view_link FROM folder_sync_preview_entry WHERE run_id = ?", 7), "|");
    // No run with id 5 is stored. Starting a sync records the reference as given; whether it names
    // a usable preview is decided later, by require_preview.
    const FolderSyncRunRef preview{.id = 5, .token = QStringLiteral("t")};
    EXPECT_EQ(store.start_sync_run(config, preview), 1);
    EXPECT_EQ(text("SELECT authorized_preview_run_id FROM folder_sync_run WHERE id = ?", 1), "5");
    EXPECT_EQ(store.authorized_preview(1), preview);
    // A reference without a token, as a run stored before runs had tokens holds, names no preview.
    EXPECT_EQ(expect_error<SyncError>([&] { store.require_preview({.id = 5, .token = {}}, config); })
                  .failure_details()
                  ->error_code,
              "sync_preview_replaced");
}

// A sync may act on a stored preview only while it is the very one the person confirmed: a later preview takes
// the same id, and one of other folders or filters is another preview too.
TEST_F(RunStoreTest, APreviewIsTheConfirmedOneOnlyWhileItsTokenAndFoldersAreStored) {
    // Each of the three variants differs from config in one respect: the target folder, the
    // filters, or whether extra files are deleted. The first two make another preview; the last
    // does not.
    const SyncConfig other_target =
        tree.config_for(tree.src, tree.dir.mkdir("elsewhere"), {.exclude_patterns = {"a", "b"}, .delete_extra_target_files = true});
    const SyncConfig other_filters = tree.config({.exclude_patterns = {"a"}, .delete_extra_target_files = true});
    const SyncConfig copy_mode = tree.config({.exclude_patterns = {"a", "b"}});
    struct Case {
        const char* name;
        std::function<FolderSyncRunRef()> confirmed;  // the reference the sync holds, after the store changed
        const SyncConfig* syncing;
        bool refused;
    };
    // The place is plain text to this test, which expects it back just as it was stored.
    const PreviewResult listed{.total_target_files = 1, .target_only = {"t.txt"}, .target_place = "0:1:2"};
    auto completed = [&](const SyncConfig& previewed) {
        const FolderSyncRunRef ref = store.begin_preview_run(previewed);
        store.complete_preview_run(ref.id, listed);
        return ref;
    };
    const std::vector<Case> cases{
        {"the stored preview", [&] { return completed(config); }, &config, false},
        {"the same folders in the other mode", [&] { return completed(config); }, &copy_mode, false},
        {"replaced by a preview of the same folders",
         [&] {
             // Both previews get the same id in the store, so the reference returned here differs
             // from the stored one in its token alone.
             const FolderSyncRunRef ref = completed(config);
             completed(config);
             return ref;
         },
         &config, true},
        {"replaced by a preview of other folders",
         [&] {
             const FolderSyncRunRef ref = completed(config);
             completed(other_target);
             return ref;
         },
         &config, true},
        {"a preview that never completed", [&] { return store.begin_preview_run(config); }, &config, true},
        {"a preview of other folders", [&] { return completed(other_target); }, &config, true},
        {"a preview of other filters", [&] { return completed(other_filters); }, &config, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to run before the reads, since it puts the store into the state of the case. Its new
        // preview also clears what the case before left behind.
        const FolderSyncRunRef ref = c.confirmed();
        // The first entry checks the reference against a configuration, the other two read stored
        // data by the reference alone. The loop below relies on this order.
        const std::vector<std::function<void()>> reads{
            [&] { store.require_preview(ref, *c.syncing); },
            [&] { EXPECT_EQ(store.load_preview_paths(ref, "target_only"), std::set<std::string>{"t.txt"}); },
            [&] { EXPECT_EQ(store.preview_target_place(ref), "0:1:2"); },
        };
        // The reads check the token only; the folders are require_preview's.
        const bool read_refused = c.refused && std::string(c.name) != "a preview of other folders" &&
                                  std::string(c.name) != "a preview of other filters";
        for (std::size_t i = 0; i < reads.size(); ++i) {
            // For a preview of other folders, require_preview is refused while both reads succeed,
            // since the token is current. The preview that never completed is refused by all
            // three, although its token is current too.
            const bool refused = i == 0 ? c.refused : read_refused;
            if (!refused) {
                // Called directly, so an exception here fails the test, and the comparisons inside
                // the two reads take effect.
                reads[i]();
                continue;
            }
            // Whatever the cause, the caller gets one code and one message, which says that
            // nothing was changed yet.
            const SyncError error = expect_error<SyncError>(reads[i]);
            EXPECT_EQ(error.failure_details()->error_code, "sync_preview_replaced") << i;
            EXPECT_EQ(error.failure_details()->safe_message,
                      "Another preview replaced the one this sync was confirmed from, so the sync stopped before "
                      "changing anything. Run Preview again, then Sync.");
        }
    }
}

TEST_F(RunStoreTest, FailureReasonsStayWithTheirPaths) {
    const std::int64_t run = store.start_sync_run(config);
    store.append_sync_failure_paths(run, rel({"b.txt", "a.txt", "c.txt"}));
    // The last path is not among the failures, so its reason is dropped and does not add a
    // failure.
    store.record_sync_failure_reasons(run, {{"a.txt", "Permission denied"},
                                            {"c.txt", "target path is not a file: /t/c.txt"},
                                            {"not-failed.txt", "x"}});
    // Ordered by path although b.txt was appended first. A failure with no recorded reason is
    // still listed, with empty text.
    EXPECT_EQ(store.load_sync_failures(run),
              (std::vector<FolderSyncFailure>{{"a.txt", "Permission denied"},
                                              {"b.txt", ""},
                                              {"c.txt", "target path is not a file: /t/c.txt"}}));
    // The second argument caps the number of failures returned: 2 of the 3.
    EXPECT_EQ(store.load_sync_failures(run, 2).size(), 2u);
    // A path that is resolved and fails again later has no reason from before.
    store.replace_sync_failure_paths(run, rel({"a.txt"}));
    // The earlier "Permission denied" is gone although the path is the same, since replacing the
    // list discards the reasons with it.
    EXPECT_EQ(store.load_sync_failures(run), (std::vector<FolderSyncFailure>{{"a.txt", ""}}));
}

} // namespace

/*
 * Drives whole previews and syncs over real temporary folder trees, then checks the files left
 * behind, the messages recorded, the exit code or error thrown and the rows in the run store. A
 * shared fixture supplies the two trees, a recorder behind the engine's callbacks, a fake clock
 * for waits and a store in the output folder. Its helpers begin a preview, complete it and then
 * start a sync run from it, in that order. Outside events come in through hooks: a file saved in
 * the middle of a copy, a folder that refuses to open, a drive that vanishes. The later tests
 * check reconnect waiting and the folder probe directly.
 */
#include "engine_fixture.h"

#include "base/paths.h"
#include "folder_sync/engine/run/sync_flow.h"
#include "folder_sync/engine/run/run_store.h"
#include "folder_sync/engine/scan/own_temporaries.h"
#include "errors/sync_errors.h"

#include "base/sqlite.h"
#include "support/deep_tree.h"
#include "support/error_capture.h"

#include <climits>

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;
using quillmere::testing::expect_error;
using quillmere::testing::read_file;
using quillmere::base::to_qstring;

namespace {

// Gives each test its own trees, recorder, clock and store, because the test framework builds a
// new fixture object per test. Run ids therefore start afresh, which lets some tests look up run 1
// or 2 by number.
class SyncFlowTest : public ::testing::Test {
protected:
    SyncTree tree;
    Recorder recorder;
    FakeWait wait;
    // Initialised from tree.out, so it must stay declared after tree. Members are destroyed in
    // reverse order, so the store also goes before the folder its database lies in.
    FolderSyncRunStore store{tree.out / "app_state.sqlite"};

    // A sync run confirmed from a preview that listed nothing.
    std::int64_t new_run(const SyncConfig& config) {
        // The preview is completed with an empty result, so a run made this way has no confirmed
        // deletions behind it. It suits copy-and-update runs; a mirror that needs to delete has to
        // use confirmed_run.
        const FolderSyncRunRef preview = store.begin_preview_run(config);
        store.complete_preview_run(preview.id, PreviewResult{});
        return store.start_sync_run(config, preview);
    }
    // A preview of the folders as they are now, stored and confirmed, and a sync run made from it.
    std::int64_t confirmed_run(const SyncConfig& config, const RunPreviewOptions& preview_options = {}) {
        // The preview run is begun before the folders are scanned, so its recorded start is no
        // later than what the scan saw. Changing the order would let a file saved during the scan
        // count as older than the preview.
        const FolderSyncRunRef preview = store.begin_preview_run(config);
        store.complete_preview_run(preview.id, run_preview(config, preview_options));
        return store.start_sync_run(config, preview);
    }
    // Without a run id the engine opens and closes a run of its own; with one, the run stays the
    // caller's. The callbacks refer to this fixture's recorder, and a test that wants the messages
    // of one sync alone swaps in a second recorder. Retry pauses do nothing and waits use the fake
    // clock, so neither costs real time.
    FolderSyncOptions options(std::optional<std::int64_t> run_id = std::nullopt) {
        return {.stream = recorder.sink(),
                .progress = recorder.progress_callback(),
                .should_cancel = [] { return false; },
                .activity = recorder.activity_callback(),
                .log_file = RunLogFile::none(),
                .sync_run_id = run_id,
                .wait_timing = wait.timing(),
                .retry_pause = [](double) {}};
    }
    // The column text is pasted into the SQL, so it may be a whole expression such as status ||
    // '|' || failure_count, which checks several columns with one string. Pass literals from the
    // tests here; only the id is bound as a parameter.
    QString run_text(const char* column, std::int64_t id) {
        auto db = quillmere::base::Database::open(store.db_path());
        auto stmt = db.prepare(std::string("SELECT ") + column + " FROM folder_sync_run WHERE id = ?");
        stmt.bind(1, id);
        return stmt.step() ? stmt.column_qstring(0) : QStringLiteral("<none>");
    }
};

// One file is missing from the target, one differs and one exists only there. The first two make
// up the queue of 2, and the third stays because this config doesn't ask for extra target files to
// be deleted.
TEST_F(SyncFlowTest, CopyAndUpdateSync) {
    tree.source_file("new.txt", "n");
    tree.source_file("changed.txt", "newer");
    tree.target_file("changed.txt", "old");
    tree.target_file("extra.txt");
    const SyncConfig config = tree.config();
    const std::int64_t run = confirmed_run(config);
    EXPECT_EQ(folder_sync(config, options(run)), 0);
    EXPECT_EQ(read_file(tree.dst / "changed.txt"), "newer");
    EXPECT_TRUE(fs::exists(tree.dst / "extra.txt"));  // not mirror mode
    EXPECT_EQ(recorder.messages(), (std::vector<QString>{"Sync in progress - 2 files queued.", "Sync complete"}));
    // The count covers both source files, whether or not the target has them; extra.txt is not
    // part of it.
    EXPECT_TRUE(recorder.logged("Compared source files: 2"));
    EXPECT_TRUE(recorder.logged("Exclude patterns active: 10 (default excludes enabled, custom 0)"));
    EXPECT_TRUE(recorder.stream().contains("Missing files (1):\nnew.txt\n"));
    EXPECT_EQ(run_text("status", run), "running");  // the caller's run is the caller's to close
}

// A name that holds a line break could forge a line of the run log, its file or the report text; with either
// backend each name stays on its own line, escaped, and the file keeps its name.
TEST_F(SyncFlowTest, ANameWithALineBreakNeverStartsALineOfItsOwn) {
    // The part after the line break has the shape of a log line with its timestamp. Written out
    // raw, it would read as an entry of its own.
    const std::string forged = "forged\n[2001-01-01 00:00:00] Sync complete.";
    for (const char* backend : {"builtin", "rsync"}) {
        SCOPED_TRACE(backend);
        // Each backend gets its own trees, store and recorder. With shared trees the second
        // backend would find the files already copied and have no names to report.
        SyncTree fresh;
        fresh.source_file(forged, "f");
        fresh.source_file("cr\rname.txt", "c");
        Recorder seen;
        const fs::path log_file = fresh.out / "run.log";
        FolderSyncRunStore runs(fresh.out / "app_state.sqlite");
        FolderSyncOptions opts = options();
        opts.stream = seen.sink();
        opts.log_file = RunLogFile::at(log_file);
        opts.state_db_path = runs.db_path();
        EXPECT_EQ(folder_sync(fresh.config({.sync_backend = backend}), opts), 0);
        EXPECT_EQ(read_file(fresh.dst / forged), "f");
        // The stream and the log file are separate outputs, so both are searched. A raw carriage
        // return is refused as well as a line that starts with the forged timestamp.
        for (const QString& text : {seen.stream(), QString::fromStdString(read_file(log_file))}) {
            EXPECT_FALSE(text.contains(QLatin1Char('\r')));
            for (const QString& line : text.split(QLatin1Char('\n'))) {
                EXPECT_FALSE(line.startsWith(QLatin1String("[2001-01-01"))) << line.toStdString();
            }
        }
        // QStringList::contains compares whole elements, so a match means the escaped name fills a
        // line of the report by itself, with nothing before or after it.
        const QStringList report = seen.stream().split(QLatin1Char('\n'));
        EXPECT_TRUE(report.contains(QStringLiteral("forged\\n[2001-01-01 00:00:00] Sync complete.")));
        EXPECT_TRUE(report.contains(QStringLiteral("cr\\rname.txt")));
    }
}

// Two syncs share the trees. The first finds one identical file and must say so without also
// announcing a completed sync. The second is a dry run in mirror mode with 1 new and 2 extra
// files, which must report both counts and leave the target as it was.
TEST_F(SyncFlowTest, NothingToDoAndDryRun) {
    tree.source_file("same.txt");
    tree.target_file("same.txt");
    EXPECT_EQ(folder_sync(tree.config(), options()), 0);
    EXPECT_EQ(recorder.messages(), std::vector<QString>{"Source and target are already in sync. Nothing to sync."});
    EXPECT_EQ(recorder.details("Nothing to sync"), std::vector<QString>{"Source and target are already aligned"});
    EXPECT_TRUE(recorder.details("Sync complete").empty());

    // A second recorder takes all three outputs of the dry run; otherwise the exact message list
    // below would also hold the message of the first sync.
    Recorder dry;
    tree.source_file("new.txt");
    tree.target_file("extra1.txt");
    tree.target_file("extra2.txt");
    FolderSyncOptions o = options();
    o.stream = dry.sink();
    o.activity = dry.activity_callback();
    o.progress = dry.progress_callback();
    EXPECT_EQ(folder_sync(tree.config({.dry_run = true, .delete_extra_target_files = true}), o), 0);
    EXPECT_FALSE(fs::exists(tree.dst / "new.txt"));
    EXPECT_TRUE(fs::exists(tree.dst / "extra1.txt"));
    EXPECT_TRUE(dry.logged("Dry run enabled; 1 file would be synced."));
    EXPECT_TRUE(dry.logged("Dry run enabled; 2 target-only files would be deleted."));
    EXPECT_EQ(dry.messages(), std::vector<QString>{"Preview complete - 1 file would sync."});
    EXPECT_EQ(dry.details("Preview complete").back(), "1 files would sync");
}

// Both target-only files lie below old, at different depths. Once they are deleted the emptied
// folders must go too, so the check is on the folder old itself as well as on the remaining files.
TEST_F(SyncFlowTest, MirrorSyncCopiesThenDeletes) {
    tree.source_file("a.txt", "a");
    tree.target_file("old/deep/x.txt");
    tree.target_file("old/y.txt");
    const SyncConfig config = tree.config({.delete_extra_target_files = true});
    EXPECT_EQ(folder_sync(config, options(confirmed_run(config))), 0);
    EXPECT_EQ(files_below(tree.dst), std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(fs::exists(tree.dst / "old"));
    EXPECT_TRUE(recorder.logged("Mirror mode enabled; target-only files to delete: 2"));
    // The order of the messages is part of the check: copying is announced before cleaning. A copy
    // that fails can then still call off the deletions.
    EXPECT_EQ(recorder.messages(), (std::vector<QString>{"Sync in progress - 1 file queued.",
                                                         "Cleaning target-only files - 2 files queued.", "Sync complete"}));
    EXPECT_EQ(recorder.details(LABEL_TARGET_CLEANUP_COMPLETE), std::vector<QString>{"2 files deleted"});
}

TEST_F(SyncFlowTest, MirrorDeletesOnlyWhatTheConfirmedPreviewListed) {
    tree.source_file("a.txt");
    tree.target_file("listed.txt");
    tree.target_file("gone-since.txt");
    const SyncConfig config = tree.config({.delete_extra_target_files = true});
    // The preview stored here lists listed.txt and gone-since.txt as target-only, and that list is
    // what the deletions below are measured against.
    const std::int64_t confirmed = confirmed_run(config);

    // A file the preview listed and that went away meanwhile is no reason to refuse the others.
    fs::remove(tree.dst / "gone-since.txt");
    EXPECT_EQ(folder_sync(config, options(confirmed)), 0);
    EXPECT_EQ(files_below(tree.dst), std::vector<std::string>{"a.txt"});

    // One the person never saw refuses every deletion.
    struct Case {
        // Fields of one refusal: a label for the trace, a step that returns the run id to use,
        // with 0 meaning no run, and the number of target-only files the confirmed preview did not
        // cover.
        const char* name;
        std::function<std::int64_t()> run;
        int unconfirmed;
    };
    // The cases build on each other. The first puts listed.txt back and previews it, so only
    // new-extra.txt is unconfirmed: 1. The refusal leaves listed.txt in place, and the second case
    // has no preview to cover either file: 2.
    const std::vector<Case> cases = {
        {"appeared since the preview", [&] { tree.target_file("listed.txt"); return confirmed_run(config); }, 1},
        {"engine run naming no preview", [&] { return std::int64_t{0}; }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The preview has to be taken before new-extra.txt is written. The other way round it
        // would list the file, and the deletion would go through.
        const std::int64_t run = c.run();
        tree.target_file("new-extra.txt");
        Recorder refused;
        FolderSyncOptions o = options(run == 0 ? std::nullopt : std::optional<std::int64_t>(run));
        o.stream = refused.sink();
        const auto error = expect_error<SyncError>([&] { folder_sync(config, o); });
        ASSERT_TRUE(error.failure_details());
        EXPECT_EQ(error.failure_details()->error_code, "sync_mirror_repreview_required");
        EXPECT_EQ(error.failure_details()->error_stage, "delete_guard");
        // All three files remain, listed.txt among them, although the preview of the first case
        // did list it. One unconfirmed file holds back the whole deletion, not just its own.
        EXPECT_EQ(files_below(tree.dst), (std::vector<std::string>{"a.txt", "listed.txt", "new-extra.txt"}));
        EXPECT_TRUE(refused.logged(QStringLiteral("Target-only files that the confirmed preview did not list: %1; "
                                                  "deleting none.").arg(c.unconfirmed)));
        fs::remove(tree.dst / "new-extra.txt");
    }

    // An engine run may name the preview it was confirmed from.
    const FolderSyncRunRef preview = store.begin_preview_run(config);
    store.complete_preview_run(preview.id, run_preview(config));
    FolderSyncOptions o = options();
    // The run itself is still the engine's own, since no run id is set; the preview reference
    // alone supplies the list of confirmed deletions. listed.txt, left over from the refused runs,
    // is on it and can go.
    o.authorized_preview = preview;
    EXPECT_EQ(folder_sync(config, o), 0);
    EXPECT_EQ(files_below(tree.dst), std::vector<std::string>{"a.txt"});
}

// The person's newer work in the target is never replaced: a file saved where the confirmed preview saw none,
// or one changed since the preview, is kept and reported, and the rest of the sync goes on.
struct StaleCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    const char* backend;
    bool preview_long_ago;  // every target file has changed since
};

// Takes the parameter through WithParamInterface because SyncFlowTest already derives from
// ::testing::Test. TestWithParam would bring in that base a second time.
class StaleTargetTest : public SyncFlowTest, public ::testing::WithParamInterface<StaleCase> {};

// At preview time report.docx and other.txt are missing from the target and changed.txt differs.
// report.docx then turns up in the target before the sync, so in each case it must be kept and the
// exit code must be 1, while other.txt is still copied.
TEST_P(StaleTargetTest, ATargetFileNotAsTheConfirmedPreviewSawItIsKeptAndReported) {
    const StaleCase& c = GetParam();
    tree.source_file("report.docx", "older source");
    tree.source_file("changed.txt", "new source");
    tree.source_file("other.txt", "other");
    tree.target_file("changed.txt", "old");
    const SyncConfig config = tree.config({.sync_backend = QString::fromLatin1(c.backend)});
    const FolderSyncRunRef preview = store.begin_preview_run(config);
    store.complete_preview_run(preview.id, run_preview(config));
    // This second preview is not stored; it only confirms that report.docx counted as missing
    // before it is saved in the target.
    EXPECT_EQ(texts(run_preview(config).source_only), (std::vector<std::string>{"other.txt", "report.docx"}));
    tree.target_file("report.docx", "newer work");  // saved after the preview showed report.docx as new
    if (c.preview_long_ago) {
        // Moves the stored start of the preview back to 2001 instead of touching the files.
        // changed.txt, written just now, then counts as changed since the preview and must keep
        // "old"; without the shift it is replaced by "new source".
        auto db = quillmere::base::Database::open(store.db_path());
        db.prepare("UPDATE folder_sync_run SET started_at = '2001-02-03T04:05:06+00:00' WHERE id = ?").bind(1, preview.id).run();
    }
    const std::int64_t run = store.start_sync_run(config, preview);
    FolderSyncOptions o = options(run);
    o.log_file = RunLogFile::at(tree.out / "sync.log");  // rsync writes there

    EXPECT_EQ(folder_sync(config, o), 1);
    EXPECT_EQ(read_file(tree.dst / "report.docx"), "newer work");
    EXPECT_EQ(read_file(tree.dst / "changed.txt"), c.preview_long_ago ? "old" : "new source");
    EXPECT_EQ(read_file(tree.dst / "other.txt"), "other");
    std::vector<std::string> kept{"report.docx"};
    // Inserted at the front because the comparison is of ordered lists and the store is expected
    // to return changed.txt before report.docx.
    if (c.preview_long_ago) kept.insert(kept.begin(), "changed.txt");
    EXPECT_EQ(texts(store.load_sync_failure_paths(run)), kept);
    const QString report = to_qstring(tree.dst / "report.docx");
    // The backends word the refusal differently, but it has to name the file and say that the
    // target file was kept in both.
    EXPECT_TRUE(QString::fromLatin1(c.backend) == "rsync"
                    ? recorder.logged("rsync not run for report.docx: target file is not as the preview saw it and was kept")
                    : recorder.logged("Builtin sync failed for report.docx: target file appeared after the preview and was kept: " + report));
    EXPECT_EQ(recorder.messages().back(), "Sync finished with unresolved failures.");
    // An exact list, so a temporary file left behind by a refused copy would show up here too.
    EXPECT_EQ(files_below(tree.dst), (std::vector<std::string>{"changed.txt", "other.txt", "report.docx"}));
}

// Crosses the two backends with the two situations. The last argument names each case after its
// own field; without it the framework would number them.
INSTANTIATE_TEST_SUITE_P(Backends, StaleTargetTest,
                         ::testing::Values(StaleCase{"builtin_new_file", "builtin", false},
                                           StaleCase{"builtin_changed_since", "builtin", true},
                                           StaleCase{"rsync_new_file", "rsync", false},
                                           StaleCase{"rsync_changed_since", "rsync", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a confirmed preview the run's own comparison is what the target may hold: what is saved after it is
// kept.
TEST_F(SyncFlowTest, WithoutAPreviewATargetFileSavedAfterTheComparisonIsKept) {
    tree.source_file("a.txt", "a");
    tree.source_file("b.txt", "newer b");
    tree.source_file("c.txt", "c");
    tree.target_file("b.txt", "old b");
    // A folder the sync makes gets its files under their own names at once; one saved there first is theirs.
    tree.source_file("new/d.txt", "d");
    tree.source_file("new/e.txt", "newer e");
    FolderSyncOptions o = options();
    bool saved = false;
    // Copying the content of one file is used as the moment to save another. The a.txt branch runs
    // once, guarded by saved, so a repeated copy of a.txt cannot write the person's files a second
    // time.
    o.after_content = [&](const std::string& relative) {
        if (relative == "new/d.txt") tree.target_file("new/e.txt", "their e");
        if (relative != "a.txt" || saved) return;
        saved = true;
        tree.target_file("b.txt", "their b");
        tree.target_file("c.txt", "their c");
    };
    EXPECT_EQ(folder_sync(with_workers(tree.config(), 1), o), 1);  // one worker: new/e.txt is copied after the hook
    EXPECT_EQ(read_file(tree.dst / "a.txt"), "a");
    EXPECT_EQ(read_file(tree.dst / "b.txt"), "their b");
    EXPECT_EQ(read_file(tree.dst / "c.txt"), "their c");
    EXPECT_EQ(read_file(tree.dst / "new/d.txt"), "d");
    EXPECT_EQ(read_file(tree.dst / "new/e.txt"), "their e");
    const QString dst = to_qstring(tree.dst);
    EXPECT_TRUE(recorder.logged("Builtin sync failed for new/e.txt: target file appeared after this sync compared the "
                                "folders and was kept: " + dst + "/new/e.txt"));
    EXPECT_TRUE(recorder.logged("Builtin sync failed for c.txt: target file appeared after this sync compared the "
                                "folders and was kept: " + dst + "/c.txt"));
    EXPECT_TRUE(recorder.logged("Builtin sync failed for b.txt: target file changed after this sync compared the "
                                "folders and was kept: " + dst + "/b.txt"));
}

// If the folder that cannot be read were taken for an empty one, private/doc.txt would look
// target-only and the mirror would delete it. The sync must stop instead, before it deletes and
// also before it copies a.txt.
TEST_F(SyncFlowTest, AnUnreadableSourceFolderStopsAMirrorBeforeItDeletesAnything) {
    tree.source_file("a.txt");
    tree.source_file("private/doc.txt");
    tree.target_file("private/doc.txt");
    const SyncConfig config = tree.config({.delete_extra_target_files = true});
    const std::int64_t run = confirmed_run(config);  // nothing target-only
    // Stands in for openat and fails the way it does, with -1 and errno set. Removing permission
    // bits would not stop a test that runs as root. The match is on the full path because the
    // target has a folder called private too, and that one must still open.
    const OpenFolder unreadable = [](int parent, const std::string& name, const std::string& path, int flags) {
        if (path.ends_with("/src/private")) {
            errno = EACCES;
            return -1;
        }
        return ::openat(parent, name.c_str(), flags);
    };
    FolderSyncOptions o = options(run);
    o.open_folder = unreadable;
    const auto error = expect_error<SyncError>([&] { folder_sync(config, o); });
    ASSERT_TRUE(error.failure_details());
    EXPECT_EQ(error.failure_details()->error_code, "source_folder_unreadable");
    EXPECT_TRUE(error.message().contains(to_qstring(tree.src / "private")));
    EXPECT_EQ(read_file(tree.dst / "private/doc.txt"), "x");
    EXPECT_FALSE(fs::exists(tree.dst / "a.txt"));
    EXPECT_THROW(run_preview(config, {.wait_timing = wait.timing(), .open_folder = unreadable}), SyncError);

    // A copy-and-update preview lists the folder, and its sync copies the rest but is not complete.
    const SyncConfig copy = tree.config();
    // The entry holds the path relative to the source root and the errno from the failed open,
    // which the sync below turns into "Permission denied".
    EXPECT_EQ(run_preview(copy, {.wait_timing = wait.timing(), .open_folder = unreadable}).unreadable_source_folders,
              (std::vector<UnreadFolder>{{.path = "private", .error = EACCES}}));
    Recorder copying;
    const std::int64_t copy_run = new_run(copy);
    // The options are built anew, which drops the earlier hook, so open_folder has to be set
    // again.
    o = options(copy_run);
    o.activity = copying.activity_callback();
    o.open_folder = unreadable;
    // The sync throws although a.txt was copied. Leaving out a whole source folder must not end in
    // a success code, and the closing check makes sure "Sync complete" was not announced either.
    const auto incomplete = expect_error<SyncError>([&] { folder_sync(copy, o); });
    ASSERT_TRUE(incomplete.failure_details());
    EXPECT_EQ(incomplete.failure_details()->error_code, "sync_source_folders_unreadable");
    EXPECT_EQ(incomplete.failure_details()->safe_message,
              "Sync copied what it could read, but 1 source folder could not be read, so its files were not synced: "
              "private. Make it readable, then run Preview and Sync again.");
    EXPECT_EQ(read_file(tree.dst / "a.txt"), "x");
    EXPECT_EQ(copying.messages().front(), "Skipped a source folder that cannot be read: " +
                                              to_qstring(tree.src / "private") +
                                              " (Permission denied).");
    const std::vector<QString> said = copying.messages();
    EXPECT_EQ(std::count(said.begin(), said.end(), QStringLiteral("Sync complete")), 0);
}

// A file the copy cannot reach is a failed file, never one passed over by a run that reports success.
TEST_F(SyncFlowTest, FilesBeyondThePathLimitAreCopiedOrTheRunFailsNamingThem) {
    const std::string name(200, 'd');
    // 25 nested folders with names of 200 characters come to 25 x 201 = 5025 characters, beyond
    // the 4096 bytes Linux allows for a single path. The file can't be reached by handing its full
    // path to one system call.
    const std::string deep = quillmere::testing::make_deep_folders(tree.src, 25, name);
    // Both guards are locals, so their destructors run before the fixture's tree is destroyed.
    quillmere::testing::DeepTreeGuard source_guard(tree.src, name);
    quillmere::testing::DeepTreeGuard target_guard(tree.dst, name);
    quillmere::testing::write_deep_file(tree.src, deep, "deep.txt", "deep");
    tree.source_file("top.txt", "top");
    for (const bool mirror : {false, true}) {
        SCOPED_TRACE(mirror);
        const SyncConfig config = tree.config({.delete_extra_target_files = mirror});
        const int code = folder_sync(config, options(confirmed_run(config)));
        EXPECT_EQ(read_file(tree.dst / "top.txt"), "top");
        // Two outcomes are accepted. Either the deep file arrived with the right content, which
        // settles this mode, or the run must return a nonzero code, name the file in its stream
        // and not end on "Sync complete".
        if (quillmere::testing::read_deep_file(tree.dst, deep, "deep.txt") == std::optional<std::string>("deep")) continue;
        EXPECT_NE(code, 0);
        EXPECT_TRUE(recorder.stream().contains(QString::fromStdString(name + "/deep.txt")));
        EXPECT_FALSE(recorder.messages().empty() || recorder.messages().back() == "Sync complete");
    }
}

// A file beyond the path limit that its batch copied right is checked by the retry pass like any other: only
// the file that really failed stays unresolved, and once that one comes right the mirror deletes.
TEST_F(SyncFlowTest, TheRetryPassChecksFilesBeyondThePathLimitThatTheirBatchCopied) {
    const std::string name(200, 'r');
    const std::string deep = quillmere::testing::make_deep_folders(tree.src, 25, name);
    quillmere::testing::DeepTreeGuard source_guard(tree.src, name);
    quillmere::testing::DeepTreeGuard target_guard(tree.dst, name);
    quillmere::testing::write_deep_file(tree.src, deep, "deep.txt", "deep");
    tree.source_file("moving.txt", "v0");
    tree.target_file("extra.txt");
    struct Case {
        // Fields of one case: how long moving.txt keeps changing, then the exit code, the stored
        // failure paths and the fate of extra.txt that must follow from it.
        const char* name;
        int moving_copies;  // copies of moving.txt during which it is written to (3 fail one whole copy)
        int code;
        std::vector<std::string> unresolved;
        bool extra_deleted;
    };
    const Case cases[] = {
        {"the failure comes right in the retry pass", 3, 0, {}, true},
        {"the failure stays", 1000, 1, {"moving.txt"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyncConfig config = tree.config({.delete_extra_target_files = true});
        const std::int64_t run = confirmed_run(config);
        FolderSyncOptions o = options(run);
        int rewrites = 0;
        // Rewrites the source just after its content was copied, so the copy no longer matches.
        // With a limit of 3 the first three copies are spoiled and the fourth is left alone; with
        // 1000 the file does not settle while the run lasts.
        o.after_content = [&](const std::string& relative) {
            if (relative != "moving.txt" || rewrites >= c.moving_copies) return;
            ++rewrites;
            // Each rewrite gets its own content and its own modification time. "v1" and "v2" are
            // equally long, so the size alone would not show the change.
            tree.source_file("moving.txt", "v" + std::to_string(rewrites), 1'600'000'000 + rewrites);
        };
        EXPECT_EQ(folder_sync(config, o), c.code);
        EXPECT_EQ(quillmere::testing::read_deep_file(tree.dst, deep, "deep.txt"), std::optional<std::string>("deep"));
        EXPECT_EQ(texts(store.load_sync_failure_paths(run)), c.unresolved);
        // The deletion follows the outcome of the copies: extra.txt goes when the code is 0 and
        // stays while moving.txt is unresolved.
        EXPECT_EQ(!fs::exists(tree.dst / "extra.txt"), c.extra_deleted);
        // The deep file is in the target by the time of the retry pass, put there by this very
        // run. It must not be mistaken for a file that somebody else saved there.
        EXPECT_FALSE(recorder.stream().contains("appeared after")) << recorder.stream().toStdString();
        // Sets the target back for the next case: the extra file returns, and both copied files go
        // so that they have to be copied again.
        tree.target_file("extra.txt");
        fs::remove(tree.dst / "moving.txt");
        // The deep tree is removed from an open descriptor of the target root downwards, since its
        // full path is too long to name in one call.
        const int target_root = ::open(tree.dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        quillmere::testing::remove_deep_tree(target_root, name);
        ::close(target_root);
    }
}

// Only what an earlier run recorded as its own goes; a person's file named like a temporary is theirs.
TEST_F(SyncFlowTest, ARunRemovesOnlyTheTemporariesThatRecordedRunsLeft) {
    // An interrupted run: its token stays recorded for this target, with what it left below it.
    const auto interrupted = OwnTemporaries::record(store.db_path(), tree.dst);
    interrupted->left_behind();
    const auto other_target = OwnTemporaries::record(store.db_path(), tree.dir.path() / "elsewhere");
    other_target->left_behind();
    tree.source_file("sub/a.txt", "new");
    // A source file that looks like a temporary is still the person's, so it must be copied like
    // any other and left alone in the target afterwards.
    tree.source_file(".notes.quillmere-0000000000abc.tmp", "a person's notes");
    const fs::path stale = tree.target_file("sub/" + interrupted->name_for("a.txt"), "half");
    const fs::path excluded = tree.target_file(".DS_Store/" + interrupted->name_for("excluded"));
    const fs::path outside = tree.dir.write("outside/victim", "keep");
    // Carries a name of the interrupted run but is a symbolic link. Both the link and the file it
    // points to outside the target have to survive.
    const fs::path link = tree.dst / interrupted->name_for("link");
    fs::create_symlink(outside, link);
    const fs::path folder = tree.dst / interrupted->name_for("folder");
    fs::create_directories(folder);
    const std::vector<fs::path> kept = {
        tree.target_file(".a.txt.4fzyo82mu1.tmp"),                    // another program's
        tree.target_file("sub/" + other_target->name_for("a.txt")),  // recorded for another target
        tree.target_file("sub/.b.quillmere-0000000000abc-1.tmp", "mine too"),
    };

    // Neither a preview nor a dry run writes.
    EXPECT_EQ(folder_sync(tree.config({.dry_run = true}), options()), 0);
    EXPECT_TRUE(fs::exists(stale));

    const SyncConfig config = tree.config();
    // This is not a mirror run, so nothing is deleted for being target-only. Whatever disappears
    // from the target here was taken by the cleanup of temporaries.
    EXPECT_EQ(folder_sync(config, options(new_run(config))), 0);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(excluded));  // the copier's own names can match an exclude pattern
    // Four entries carry names of the interrupted run. The two regular files, stale and excluded,
    // are removed; the link and the folder are not, hence 2.
    EXPECT_TRUE(recorder.logged("Removed 2 temporary files left by an interrupted copy."));
    EXPECT_EQ(read_file(tree.dst / "sub/a.txt"), "new");
    EXPECT_EQ(read_file(tree.dst / ".notes.quillmere-0000000000abc.tmp"), "a person's notes");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(outside), "keep");
    EXPECT_TRUE(fs::is_directory(folder));
    for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;

    // The token is forgotten once its files are gone, and the person's file is not copied again.
    const fs::path later = tree.target_file("sub/" + interrupted->name_for("late"));
    Recorder again;
    FolderSyncOptions o = options(new_run(config));
    o.stream = again.sink();
    o.activity = again.activity_callback();
    EXPECT_EQ(folder_sync(config, o), 0);
    EXPECT_TRUE(fs::exists(later));
    EXPECT_EQ(again.messages(), std::vector<QString>{"Source and target are already in sync. Nothing to sync."});
}

// The blocking folder holds another folder, so a.txt cannot simply take its place and its copy
// stays unresolved. This run names no preview, and reaching the deletion check would throw; the
// returned 1 shows that failed copies are looked at first.
TEST_F(SyncFlowTest, MirrorSkipsDeletionWhenCopiesStayUnresolved) {
    tree.source_file("a.txt");
    tree.target_file("extra.txt");
    fs::create_directories(tree.dst / "a.txt/blocker");  // a folder where the file must go
    const SyncConfig config = tree.config({.delete_extra_target_files = true});
    EXPECT_EQ(folder_sync(config, options()), 1);
    EXPECT_TRUE(fs::exists(tree.dst / "extra.txt"));
    EXPECT_TRUE(recorder.logged("Skipping target-only deletion because sync did not complete successfully."));
    EXPECT_EQ(recorder.messages().back(), "Sync finished with unresolved failures.");
    EXPECT_EQ(recorder.activity().back().level, "error");
    // The engine started this run itself, so it closes it.
    EXPECT_EQ(run_text("status || '|' || failure_count || '|' || error_code", 1), "failed|1|sync_unresolved_failures");
}

// The first sync ends normally and the second by an exception. In both cases the engine must close
// the row it opened, so a cancelled run is not left standing as running.
TEST_F(SyncFlowTest, EngineOwnedRunsAreClosed) {
    tree.source_file("a.txt");
    const SyncConfig config = tree.config();
    EXPECT_EQ(folder_sync(config, options()), 0);
    EXPECT_EQ(run_text("status || '|' || failure_count", 1), "completed|0");

    tree.source_file("b.txt");
    FolderSyncOptions o = options();
    o.should_cancel = [] { return true; };
    EXPECT_THROW(folder_sync(config, o), SyncCancelled);
    // Each engine-owned sync adds one row, so the cancelled one is run 2.
    EXPECT_EQ(run_text("status || '|' || safe_message", 2), "canceled|Operation canceled by user.");
}

// Contrasts the two ways to use a log file: the default one is started afresh for each run, while
// one given with reset_log_file off is added to.
TEST_F(SyncFlowTest, RunLogFileChoices) {
    tree.source_file("a.txt");
    const SyncConfig config = tree.config();
    tree.write(tree.out, "folder_sync.log", "old run\n");
    FolderSyncOptions o = options();
    o.log_file = RunLogFile::config_default();
    folder_sync(config, o);
    const std::string text = read_file(config.log_file());
    EXPECT_EQ(text.find("old run"), std::string::npos);
    EXPECT_NE(text.find("Sync complete."), std::string::npos);
    EXPECT_EQ(text.find("Missing files ("), std::string::npos);  // the report goes to the stream only

    const fs::path app_log = tree.out / "app.log";
    tree.write(tree.out, "app.log", "earlier line\n");
    o.log_file = RunLogFile::at(app_log);
    o.reset_log_file = false;
    folder_sync(config, o);
    // rfind with position 0 can match only at the very start, so this checks that the earlier line
    // is still the first thing in the file.
    EXPECT_EQ(read_file(app_log).rfind("earlier line\n", 0), 0u);
    // The first sync already copied a.txt, so the second has nothing to do and logs that instead.
    EXPECT_NE(read_file(app_log).find("No missing or changed files; nothing to sync."), std::string::npos);
}

// A target whose parent is missing counts as disconnected; one whose parent exists is a new, empty target.
class AvailabilityTest : public SyncFlowTest {
protected:
    // The parent of the target. Moving it away takes the target's parent with it, which is what
    // makes the target count as disconnected instead of new.
    const fs::path drive = tree.dir.path() / "drive";
    const fs::path target = drive / "backup";
    // Lies beside drive in the same temporary folder, so unplugging is a plain rename and the
    // content comes back unchanged.
    const fs::path unplugged = tree.dir.path() / "unplugged";

    // Creates the target as a side effect, so call it before unplug. Called afterwards, it would
    // make a second drive folder, and plug_in could not rename the old one onto it.
    SyncConfig config(BuildConfigOptions o = {}) {
        fs::create_directories(target);
        return tree.config_for(tree.src, target, o);
    }
    // fs::rename throws when its source is missing, which is why hooks that may fire repeatedly
    // check that the folder exists before they call this or plug_in.
    void unplug() { fs::rename(drive, unplugged); }
    void plug_in() { fs::rename(unplugged, drive); }
};

TEST_F(AvailabilityTest, PreviewWaitsOutTheWholeScheduleAndFails) {
    tree.source_file("a.txt");
    const SyncConfig c = config({.dry_run = true});
    unplug();
    const auto error = expect_error<SyncError>([&] {
        run_preview(c, {.progress = recorder.progress_callback(), .activity = recorder.activity_callback(), .wait_timing = wait.timing()});
    });
    EXPECT_EQ(error.message(), "Preview could not continue because the source or target folder stayed unavailable.");
    ASSERT_TRUE(error.failure_details());
    EXPECT_EQ(error.failure_details()->error_code, "preview_roots_unavailable");
    EXPECT_EQ(error.failure_details()->safe_message,
              "Preview paused because the target folder stayed unavailable. Reconnect it and try again.");
    // The sum of the whole schedule, 2 + 5 + 10 + 20 + 30 seconds, measured on the fake clock.
    EXPECT_EQ(wait.elapsed(), 67);
    EXPECT_EQ(recorder.messages(), (std::vector<QString>{"Waiting for the target folder to reconnect (1/5, 2s).",
                                                         "Waiting for the target folder to reconnect (2/5, 5s).",
                                                         "Waiting for the target folder to reconnect (3/5, 10s).",
                                                         "Waiting for the target folder to reconnect (4/5, 20s).",
                                                         "Waiting for the target folder to reconnect (5/5, 30s)."}));
    EXPECT_EQ(recorder.details("Waiting for source or target folder").front(), "Target folder unavailable; retrying in 2s");
    // Each wait is slept in slices of at most 0.2 s, so a cancel request is noticed quickly. The
    // tiny allowance covers floating-point rounding.
    for (double slice : wait.sleeps) EXPECT_LE(slice, 0.2 + 1e-9);
}

TEST_F(AvailabilityTest, BothRootsMissing) {
    const SyncConfig c = config({.dry_run = true});
    fs::rename(tree.src, tree.dir.path() / "src-away");
    unplug();
    EXPECT_THROW(run_preview(c, {.progress = recorder.progress_callback(), .wait_timing = wait.timing()}), SyncError);
    // The last entry belongs to the final 30 s wait and must name both folders, not just the first
    // one found missing.
    EXPECT_EQ(recorder.details("Waiting for source or target folder").back(),
              "Source folder and target folder unavailable; retrying in 30s");
}

TEST_F(AvailabilityTest, ANewTargetBesideExistingFoldersIsNotWaitedFor) {
    tree.source_file("a.txt");
    tree.source_file("b/c.txt");
    // Built with config_for directly, because the config helper would create the target whose
    // absence matters here. Its parent, drive, is made before the preview, so no wait may take
    // place.
    const SyncConfig c = tree.config_for(tree.src, drive / "not-yet", {.dry_run = true});
    fs::create_directories(drive);
    const PreviewResult result = run_preview(c, {.wait_timing = wait.timing()});
    EXPECT_EQ(texts(result.source_only), (std::vector<std::string>{"a.txt", "b/c.txt"}));
    EXPECT_TRUE(wait.sleeps.empty());
}

TEST_F(AvailabilityTest, AMissingTargetIsMadeByTheSyncItself) {
    tree.source_file("a.txt");
    fs::create_directories(drive);
    const fs::path fresh = drive / "new";
    const SyncConfig c = tree.config_for(tree.src, fresh);
    const std::int64_t run = confirmed_run(c, {.wait_timing = wait.timing()});
    // The preview must leave the target missing; creating it is left to the sync, which logs that
    // it did.
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(folder_sync(c, options(run)), 0);
    EXPECT_EQ(read_file(fresh / "a.txt"), "x");
    EXPECT_TRUE(recorder.logged("Created target folder: " + to_qstring(fresh)));
}

TEST_F(AvailabilityTest, SyncResumesAfterAReconnectButRefusesMirrorDeletion) {
    for (int i = 0; i < 8; ++i) tree.source_file("f" + std::to_string(i));
    const SyncConfig c = config({.delete_extra_target_files = true});
    tree.write(target, "extra.txt");
    FolderSyncOptions o = options();
    // The drive goes away after the first batch and comes back 4 s later.
    o.progress = [&](const ProgressUpdate& update) {
        // Progress reaches 5 of 8 files and the drive is pulled at that point, with three copies
        // still to do. The check that drive exists keeps a repeated report of 5 from renaming a
        // folder that is already away.
        if (update.progress.stage == "Sync in progress" && update.progress.done == 5 && fs::exists(drive)) unplug();
    };
    wait.on_sleep = [&](double elapsed) {
        // At the end of the first wait, 2 s, the drive is still gone. It returns at 4 s, within
        // the second wait of 5 s, so two waiting messages come before the one about resuming.
        if (elapsed >= 4 && fs::exists(unplugged)) plug_in();
    };
    o.wait_timing = wait.timing();
    const auto error = expect_error<SyncError>([&] { folder_sync(c, o); });
    ASSERT_TRUE(error.failure_details());
    EXPECT_EQ(error.failure_details()->error_code, "sync_mirror_repreview_required");
    EXPECT_EQ(error.failure_details()->error_stage, "delete_guard");
    EXPECT_EQ(files_below(target).size(), 9u);  // all eight copied, the extra file kept
    EXPECT_TRUE(fs::exists(target / "extra.txt"));
    EXPECT_EQ(recorder.messages(), (std::vector<QString>{"Sync in progress - 8 files queued.",
                                                         "Waiting for the target folder to reconnect (1/5, 2s).",
                                                         "Waiting for the target folder to reconnect (2/5, 5s).",
                                                         "The target folder reconnected. Resuming."}));
}

// The five delays are one budget for the guard's whole life, not for each outage. Three outages in
// a row use them up: two waits, two more, then the last.
TEST_F(AvailabilityTest, TheBudgetCoversTheWholeRun) {
    tree.source_file("a.txt");
    const SyncConfig c = config();
    AvailabilityGuard guard(c, DEFAULT_RECONNECT_DELAYS, wait.timing());
    // False means that nothing was missing and no wait took place; the outages below that end well
    // return true.
    EXPECT_FALSE(guard.ensure_available(SyncOperation::sync));
    auto outage = [&](double back_after) {
        unplug();
        const double start = wait.elapsed();
        // start and back_after are copied because the callback stays in wait.on_sleep after outage
        // returns. Captured by reference, they would dangle.
        wait.on_sleep = [&, start, back_after](double elapsed) {
            if (elapsed - start >= back_after && fs::exists(unplugged)) plug_in();
        };
        return guard.ensure_available(SyncOperation::sync);
    };
    // Still away after 2 s and back at 3 s, within the wait of 5 s. The next outage therefore
    // begins with the third delay.
    EXPECT_TRUE(outage(3));  // waits 2 and 5
    EXPECT_TRUE(outage(12));  // waits 10 and 20
    EXPECT_TRUE(guard.had_reconnect_event());
    // Four delays are spent and the drive would need 31 s, one more than the last delay offers, so
    // the guard gives up with all five used.
    const auto error = expect_error<SyncError>([&] { outage(31); });  // only 30 s are left
    ASSERT_TRUE(error.failure_details());
    EXPECT_EQ(error.failure_details()->error_code, "sync_roots_unavailable");
    EXPECT_EQ(guard.waits_used(), 5);
}

// The probe keeps the root's folder open between checks; each check must still see what stands at the path now.
TEST(RootProbeTest, EachCheckSeesWhatStandsAtThePathNow) {
    const quillmere::testing::TempDir dir;
    const fs::path root = dir.path() / "root";
    const fs::path away = dir.path() / "away";
    fs::create_directories(root);
    for (int i = 0; i < 300; ++i) std::ofstream(root / ("f" + std::to_string(i)));
    RootProbe probe;
    // Far more checks than one read takes of the listing: reading on past its end starts it again.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(probe.accessible(root)) << i;

    struct Step {
        const char* name;
        std::function<void()> change;
        bool accessible;
    };
    // The steps are cumulative, each starting from what the one before left. The link, for
    // instance, points to the folder moved to away in the step before it, and dangles once that
    // folder is renamed to gone.
    const std::vector<Step> steps = {
        {"moved away", [&] { fs::rename(root, away); }, false},
        {"back again", [&] { fs::rename(away, root); }, true},
        {"a file in its place", [&] { fs::rename(root, away); std::ofstream(root.string()); }, false},
        {"a link to a folder in its place", [&] { fs::remove(root); fs::create_directory_symlink(away, root); }, true},
        {"a dangling link", [&] { fs::rename(away, dir.path() / "gone"); }, false},
        {"another, empty folder", [&] { fs::remove(root); fs::create_directory(root); }, true},
        {"that one removed", [&] { fs::remove(root); }, false},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(probe.accessible(root), step.accessible) << step.name;
        // The check without a kept descriptor must give the same answer at each step, so the two
        // ways of asking cannot drift apart.
        EXPECT_EQ(root_is_accessible(root), step.accessible) << step.name << " (one-off check)";
    }
}

// A check reads little of the listing at a time; an entry of the longest name a folder can hold must still fit.
TEST(RootProbeTest, ARootOfLongNamesIsAccessible) {
    const quillmere::testing::TempDir dir;
    const fs::path root = dir.path() / "root";
    fs::create_directories(root);
    // Three files whose names are as long as NAME_MAX permits. If the read buffer could not hold
    // such an entry, a perfectly good folder would be reported as inaccessible.
    for (const char letter : {'a', 'b', 'c'}) std::ofstream(root / std::string(NAME_MAX, letter));
    RootProbe probe;
    // More checks than the folder has files, so the probe also runs past the end of the listing
    // with these long names.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(probe.accessible(root)) << i;
    EXPECT_TRUE(root_is_accessible(root));
}

TEST_F(AvailabilityTest, CancelEndsAWaitWithinASlice) {
    const SyncConfig c = config();
    unplug();
    AvailabilityGuard guard(c, DEFAULT_RECONNECT_DELAYS, wait.timing());
    // The first delay is 2 s, but cancelling is requested from 1.0 s on. With slices of 0.2 s the
    // wait must end by 1.2 s; a wait slept in one piece would reach 2.
    EXPECT_THROW(guard.ensure_available(SyncOperation::sync, {.should_cancel = [&] { return wait.elapsed() >= 1.0; }}), SyncCancelled);
    EXPECT_LE(wait.elapsed(), 1.2 + 1e-9);
}

} // namespace

#include "engine_fixture.h"

#include "base/paths.h"
#include "folder_sync/engine/copy/batch_sync.h"

#include "support/fake_programs.h"

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;
using quillmere::testing::FakePrograms;
using quillmere::testing::read_file;
using quillmere::base::to_qstring;

namespace {

// Member order matters here: the logger and the store open files under the tree and the logger
// writes to the recorder's sink, so tree and recorder must be declared before them and are
// destroyed after them.
class BatchSyncTest : public ::testing::Test {
protected:
    SyncTree tree;
    Recorder recorder;
    Logger logger{tree.out / "run.log", recorder.sink()};
    FolderSyncRunStore store{tree.out / "app_state.sqlite"};
    // Filled by the pause callback instead of sleeping, so tests can check the waits in seconds
    // without spending the time.
    std::vector<double> pauses;
    FakePrograms programs;
    const fs::path batches_seen = tree.dir.path() / "batches";

    // rsync that copies nothing and notes how many paths each call was given.
    SyncConfig failing_rsync(BuildConfigOptions options = {}) {
        // The script finds the --files-from argument, deletes every byte of that list except NULs
        // and counts what is left. Paths in the list end in NUL, so a batch of five yields 5.
        // Appending keeps one number per call in call order, and the closing exit 12 makes each
        // call count as a failed batch.
        programs.add("count-rsync", "for a in \"$@\"; do case \"$a\" in --files-from=*) list=\"${a#--files-from=}\";; esac; done\ntr -cd '\\000' < \"$list\" | wc -c >> '" +
                                        batches_seen.string() + "'\nexit 12");
        // Only the program and the backend are overwritten; other options set by the caller, such
        // as max_retries, stay in force.
        options.rsync_bin = "count-rsync";
        options.sync_backend = "rsync";
        return tree.config(options);
    }
    // Stream extraction skips whitespace, so padding that wc may put before a number does no harm.
    std::vector<int> batch_sizes() {
        std::vector<int> sizes;
        std::istringstream in(read_file(batches_seen));
        for (int n; in >> n;) sizes.push_back(n);
        return sizes;
    }
    // Gives a sync run id that failures can be recorded under. The preview run is started first on
    // the same store, as the tests do throughout.
    std::int64_t new_run(const SyncConfig& config) {
        store.start_preview_run(config);
        return store.start_sync_run(config);
    }
    // The result points at the fixture's store and its pause lambda captures this, so it must not
    // outlive the test. Tests that need cancellation or a different pause replace single fields
    // afterwards.
    SyncFilesOptions options_for(std::int64_t run) {
        return {.failure_store = &store,
                .failure_run_id = run,
                .progress = recorder.progress_callback(),
                .activity = recorder.activity_callback(),
                .pause = [this](double seconds) { pauses.push_back(seconds); }};
    }
    // Counting from 101 keeps the digits at equal width, so name order and numeric order agree:
    // numbered(12) gives f101 to f112.
    RelativePaths numbered(int n, const char* prefix = "f") {
        RelativePaths paths;
        for (int i = 1; i <= n; ++i) paths.emplace_back(prefix + std::to_string(100 + i));
        return paths;
    }
};

TEST_F(BatchSyncTest, BatchesOfFiveWithProgressAndACompleteFinish) {
    const SyncConfig config = tree.config();
    const RelativePaths paths = numbered(12);
    for (const auto& path : paths) tree.source_file(posix_text(path));
    const std::int64_t run = new_run(config);
    EXPECT_EQ(sync_files(config, paths, logger, options_for(run)), 0);
    EXPECT_EQ(files_below(tree.dst).size(), 12u);
    EXPECT_TRUE(recorder.logged("Batches attempted: 3"));
    EXPECT_TRUE(recorder.logged("Failed batches: 0"));
    // Twelve paths split into 5, 5 and 2, so the third batch holds two.
    EXPECT_TRUE(recorder.logged("[Batch 3] Syncing 2 file(s) with builtin backend"));
    // The whole sequence is compared, repeats included: the count appears both before and after a
    // batch, so 5 and 10 come twice, and a dropped or extra report fails the test.
    EXPECT_EQ(recorder.details("Sync in progress"),
              (std::vector<QString>{"0 of 12 files", "0 of 12 files", "5 of 12 files", "5 of 12 files", "10 of 12 files",
                                    "10 of 12 files", "12 of 12 files"}));
    EXPECT_EQ(recorder.details("Sync complete"), std::vector<QString>{"12 files processed"});
    EXPECT_TRUE(pauses.empty());
}

TEST_F(BatchSyncTest, RetriesShrinkTheBatchesAndPauseBetweenAttempts) {
    const SyncConfig config = failing_rsync();
    const RelativePaths paths = numbered(7);
    for (const auto& path : paths) tree.source_file(posix_text(path));
    const std::int64_t run = new_run(config);
    EXPECT_EQ(sync_files(config, paths, logger, options_for(run)), 1);
    // First pass in batches of 5, then attempts with 3, 2 and 1.
    EXPECT_EQ(batch_sizes(), (std::vector<int>{5, 2, 3, 3, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}));
    // Three attempts have two gaps between them; there is no pause before the first attempt or
    // after the last.
    EXPECT_EQ(pauses, (std::vector<double>{1, 2}));
    EXPECT_EQ(store.load_sync_failure_paths(run).size(), 7u);
    EXPECT_TRUE(recorder.logged("Retry attempt 1/3: syncing 7 unresolved file(s) in batch(es) of 3"));
    EXPECT_TRUE(recorder.logged("Retry attempt 3/3: 7 retry batch(es) failed; 7 file(s) still unresolved"));
    EXPECT_TRUE(recorder.logged("Unresolved failed file count: 7"));
    EXPECT_TRUE(recorder.details("Sync complete").empty());
    EXPECT_EQ(recorder.details("Retrying failed files").front(), "Attempt 1/3");
}

TEST_F(BatchSyncTest, RetryBatchSizesAndPausesBeyondTheList) {
    const SyncConfig config = failing_rsync({.max_retries = 5});
    EXPECT_EQ(retry_batch_size(config, 1), 3);
    // Attempts past the end of the size list reuse its last entry: the sizes 3, 2, 1 give 1 for
    // attempt 4, and the single size 4 below gives 4 for attempt 3.
    EXPECT_EQ(retry_batch_size(config, 4), 1);
    const SyncConfig one_size = tree.config({.retry_batch_sizes = std::vector<int>{4}});
    EXPECT_EQ(retry_batch_size(one_size, 3), 4);

    tree.source_file("f101");
    const std::int64_t run = new_run(config);
    EXPECT_EQ(sync_files(config, rel({"f101"}), logger, options_for(run)), 1);
    // Five attempts have four gaps. The pause list is held at its last value too, so the fourth
    // wait is 3 again.
    EXPECT_EQ(pauses, (std::vector<double>{1, 2, 3, 3}));
}

TEST_F(BatchSyncTest, AFailedBatchWhoseFilesAreAlreadyThereNeedsNoRetry) {
    const SyncConfig config = failing_rsync();
    tree.source_file("same.txt", "s");
    // Source and target already match, so the check made after the failed batch finds nothing to
    // retry although the backend returned an error.
    tree.target_file("same.txt", "s");
    // The same path also stands in a leftover list; that list must be gone at the end as well.
    tree.write(tree.out, "failed_files.txt", "same.txt\n");
    const std::int64_t run = new_run(config);
    EXPECT_EQ(sync_files(config, rel({"same.txt"}), logger, options_for(run)), 0);
    EXPECT_TRUE(recorder.logged("Retry verification: all failed file candidates are already synced."));
    EXPECT_EQ(batch_sizes(), std::vector<int>{1});  // the first pass only
    EXPECT_TRUE(store.load_sync_failure_paths(run).empty());
    EXPECT_FALSE(fs::exists(config.failed_list()));
}

TEST_F(BatchSyncTest, AFileThatComesRightDuringTheRetriesIsResolved) {
    SyncConfig config = failing_rsync();
    const RelativePaths paths = rel({"a.txt", "b.txt"});
    tree.source_file("a.txt", "a");
    tree.source_file("b.txt", "b");
    const std::int64_t run = new_run(config);
    SyncFilesOptions options = options_for(run);
    // Someone else brings a.txt into line during the first pause.
    options.pause = [&](double seconds) {
        // Three attempts mean this runs twice; the second call just writes the same content again.
        // Attempt 1 still fails for both files, and later only b.txt is left.
        pauses.push_back(seconds);
        tree.target_file("a.txt", "a");
    };
    EXPECT_EQ(sync_files(config, paths, logger, options), 1);
    EXPECT_EQ(texts(store.load_sync_failure_paths(run)), std::vector<std::string>{"b.txt"});
    EXPECT_TRUE(recorder.logged("Unresolved failed file count: 1"));
}

TEST_F(BatchSyncTest, ALeftoverListIsImportedOnlyForPathsOfThisJob) {
    const SyncConfig config = tree.config({.exclude_patterns = {"*.tmp"}});
    tree.source_file("old.txt", "o");
    // One of the five entries belongs to this job. The others are an absolute path, a path that
    // climbs out of the folder, a match for the *.tmp pattern and .DS_Store, which is excluded
    // without being named in the config, hence the 4 in the message.
    tree.write(tree.out, "failed_files.txt", "old.txt\n/etc/passwd\n../outside.txt\nx.tmp\n.DS_Store\n");
    const std::int64_t run = new_run(config);
    // No paths are passed in, so old.txt can only reach the target through the imported list.
    EXPECT_EQ(sync_files(config, {}, logger, options_for(run)), 0);
    EXPECT_EQ(read_file(tree.dst / "old.txt"), "o");
    EXPECT_FALSE(fs::exists(config.failed_list()));
    EXPECT_FALSE(fs::exists(tree.dst / "etc"));
    EXPECT_FALSE(fs::exists(tree.dir.path() / "outside.txt"));
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Ignored 4 entries of an earlier failed-file list that are outside the source and target folders or excluded.");
    EXPECT_EQ(recorder.activity()[0].level, "warning");
}

TEST_F(BatchSyncTest, ALeftoverPathWhoseSourceFileIsGoneIsDroppedOnce) {
    const SyncConfig config = tree.config();
    tree.source_file("kept.txt", "k");
    // A folder now stands where the listed file was. It counts as gone, like a missing file or a
    // missing parent folder, which makes three dropped entries.
    fs::create_directories(tree.src / "now-a-folder.txt");
    tree.write(tree.out, "failed_files.txt", "gone.txt\nkept.txt\nnow-a-folder.txt\nfolder-gone/x.txt\n");
    const std::int64_t run = new_run(config);
    // Dropped entries do not count as failures, so the result is 0. A missing source among the
    // paths passed in does fail the sync, as a later test shows.
    EXPECT_EQ(sync_files(config, {}, logger, options_for(run)), 0);
    EXPECT_EQ(read_file(tree.dst / "kept.txt"), "k");
    EXPECT_FALSE(fs::exists(config.failed_list()));
    EXPECT_TRUE(store.load_sync_failure_paths(run).empty());
    const QString line = "Dropped 3 entries of an earlier failed-file list whose source files are no longer there.";
    EXPECT_EQ(recorder.messages(), std::vector<QString>{line});
    EXPECT_EQ(recorder.activity().at(0).level, "warning");
    EXPECT_TRUE(recorder.logged(line));

    // The next sync has nothing left over to resolve.
    Recorder next;
    // A separate recorder and logger keep the first sync's messages out of the check; with nullopt
    // the lines go to the sink alone.
    Logger next_logger{std::nullopt, next.sink()};
    SyncFilesOptions options = options_for(new_run(config));
    options.activity = next.activity_callback();
    EXPECT_EQ(sync_files(config, {}, next_logger, options), 0);
    EXPECT_TRUE(next.messages().empty());
}

TEST_F(BatchSyncTest, CancelDuringThePauseTakesEffectAtTheNextAttempt) {
    const SyncConfig config = failing_rsync();
    tree.source_file("a");
    const std::int64_t run = new_run(config);
    bool cancel = false;
    SyncFilesOptions options = options_for(run);
    options.should_cancel = [&] { return cancel; };
    options.pause = [&](double seconds) {
        pauses.push_back(seconds);
        cancel = true;
    };
    EXPECT_THROW(sync_files(config, rel({"a"}), logger, options), SyncCancelled);
    EXPECT_EQ(pauses, std::vector<double>{1});
    EXPECT_TRUE(recorder.logged("Sync canceled by user."));
    // One call from the first pass and one from attempt 1. The flag is set during the pause, so
    // attempt 2 never reaches the backend.
    EXPECT_EQ(batch_sizes(), (std::vector<int>{1, 1}));
}

TEST_F(BatchSyncTest, CancelBetweenBatches) {
    const SyncConfig config = tree.config();
    const RelativePaths paths = numbered(12);
    for (const auto& path : paths) tree.source_file(posix_text(path));
    const std::int64_t run = new_run(config);
    bool cancel = false;
    SyncFilesOptions options = options_for(run);
    options.should_cancel = [&] { return cancel; };
    options.progress = [&](const ProgressUpdate& update) {
        // A count of 5 is first reported once batch 1 is finished, so the cancel is seen before
        // batch 2 copies anything.
        if (update.progress.stage == "Sync in progress" && update.progress.done == 5) cancel = true;
    };
    EXPECT_THROW(sync_files(config, paths, logger, options), SyncCancelled);
    EXPECT_EQ(files_below(tree.dst).size(), 5u);
}

TEST_F(BatchSyncTest, WithoutAStoreOrRunItRecordsItsOwnRun) {
    const SyncConfig config = tree.config();
    tree.source_file("a");
    EXPECT_EQ(sync_files(config, rel({"a", "missing"}), logger, {.pause = [](double) {}}), 1);
    const FolderSyncRunStore own(default_state_db_path(config));
    // Nothing in this test calls new_run, so the run that sync_files records for itself is the
    // first in its database and has id 1.
    EXPECT_EQ(texts(own.load_sync_failure_paths(1)), std::vector<std::string>{"missing"});

    // File mode of the retry pass works on the failed-path list.
    tree.write(tree.out, "failed_files.txt", "a\n");
    EXPECT_TRUE(retry_failed_files(config, logger).empty());
    EXPECT_FALSE(fs::exists(config.failed_list()));
    // A path that is already synced drops out and a repeated one is kept once, both in the
    // returned list and in the rewritten file.
    EXPECT_EQ(texts(refresh_failed_paths(config, rel({"a", "missing", "missing"}))), std::vector<std::string>{"missing"});
    EXPECT_EQ(read_file(config.failed_list()), "missing\n");
}

// Copies prepared ahead of their batches must give what batch-by-batch copies give, whatever the threads do.
class CopyAheadTest : public BatchSyncTest {
protected:
    // The log with this tree's folder written as ROOT, so that two trees' logs compare.
    static std::vector<QString> normalised_log(const Recorder& recorder, const SyncTree& tree) {
        std::vector<QString> lines = recorder.log_lines();
        for (QString& line : lines) line.replace(to_qstring(tree.dir.path()), "ROOT");
        return lines;
    }
    // Directory iteration has no fixed order, so the result is sorted before it is compared.
    static std::vector<std::string> folders_below(const fs::path& root) {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory()) out.push_back(fs::relative(entry.path(), root).generic_string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(CopyAheadTest, LogsOutcomesAndTargetMatchTheSerialCopy) {
    // Failures spread over several batches and folders: a missing source, a link and a folder where a file
    // belongs, a path listed twice.
    auto run = [](int workers, std::vector<QString>& log, std::vector<std::string>& target) {
        SyncTree tree;
        Recorder recorder;
        Logger logger{std::nullopt, recorder.sink()};
        FolderSyncRunStore store{tree.out / "app_state.sqlite"};
        RelativePaths paths;
        for (const char* folder : {"a", "b", "c/deep"}) {
            for (int i = 0; i < 7; ++i) {
                const std::string path = std::string(folder) + "/f" + std::to_string(i);
                tree.source_file(path, path);
                paths.emplace_back(path);
            }
        }
        paths.emplace_back("b/gone.txt");
        paths.emplace_back("a/f1");
        const fs::path outside = tree.dir.mkdir("outside");
        tree.dir.write("outside/victim", "keep");
        fs::create_directories(tree.dst / "c/deep");
        fs::create_symlink(outside / "victim", tree.dst / "c/deep/f3");
        fs::create_directories(tree.dst / "a/f5/inner");
        const SyncConfig config = with_workers(tree.config(), workers);
        store.start_preview_run(config);
        const std::int64_t id = store.start_sync_run(config);
        EXPECT_EQ(sync_files(config, paths, logger, {.failure_store = &store, .failure_run_id = id, .pause = [](double) {}}), 1);
        // The copy must not write through the link at c/deep/f3 into the file it points to.
        EXPECT_EQ(read_file(outside / "victim"), "keep");
        EXPECT_EQ(read_file(tree.dst / "c/deep/f6"), "c/deep/f6");
        log = normalised_log(recorder, tree);
        target = files_below(tree.dst);
    };
    std::vector<QString> serial_log, ahead_log;
    std::vector<std::string> serial_target, ahead_target;
    run(1, serial_log, serial_target);
    run(4, ahead_log, ahead_target);
    // Within a pooled retry batch, failures are logged as the copies finish: the same lines, in any order.
    for (auto* log : {&serial_log, &ahead_log}) {
        const auto retries = std::find(log->begin(), log->end(), "Failed batches: 3");
        ASSERT_NE(retries, log->end());
        // Only the lines after the first-pass summary are sorted; everything up to it has to match
        // in exact order.
        std::sort(retries + 1, log->end());
    }
    EXPECT_EQ(ahead_log, serial_log);
    EXPECT_EQ(ahead_target, serial_target);
    // The link at c/deep/f3 is still in place and is counted, so a/f5 is the only one missing.
    EXPECT_EQ(serial_target.size(), 20u);  // 21 sources, one of them stands where a folder is
}

TEST_F(CopyAheadTest, ACancelLeavesOnlyTheBatchesDone) {
    const SyncConfig config = with_workers(tree.config(), 4);
    RelativePaths paths;
    for (const char* folder : {"a", "b", "c", "d/e"}) {
        for (int i = 0; i < 10; ++i) paths.emplace_back(std::string(folder) + "/f" + std::to_string(i));
    }
    for (const auto& path : paths) tree.source_file(posix_text(path));
    bool cancel = false;
    SyncFilesOptions options = options_for(new_run(config));
    options.should_cancel = [&] { return cancel; };
    options.progress = [&](const ProgressUpdate& update) {
        if (update.progress.stage == "Sync in progress" && update.progress.done == 15) cancel = true;
    };
    EXPECT_THROW(sync_files(config, paths, logger, options), SyncCancelled);
    std::vector<std::string> done;
    // Batches follow the order of the paths, so the first three cover the ten files of a and then
    // b/f0 to b/f4.
    for (std::size_t i = 0; i < 15; ++i) done.push_back(posix_text(paths[i]));
    std::sort(done.begin(), done.end());
    EXPECT_EQ(files_below(tree.dst), done);  // no temporary left either
    // Copies for c and d/e may have been prepared before the cancel, but their folders must not
    // appear in the target.
    EXPECT_EQ(folders_below(tree.dst), (std::vector<std::string>{"a", "b"}));
}

TEST_F(CopyAheadTest, EachFileCountsAsItIsAtItsBatchsTurn) {
    const SyncConfig config = with_workers(tree.config(), 4);
    RelativePaths paths;
    for (int i = 0; i < 15; ++i) paths.emplace_back("d/f" + std::to_string(100 + i));
    for (int i = 0; i < 15; ++i) {
        // Index 12 is d/f112, left without a source for now. Batch 3 holds d/f110 to d/f114, so
        // both this file and d/f113 are decided there.
        if (i != 12) tree.source_file(posix_text(paths[static_cast<std::size_t>(i)]), "v1");
    }
    const fs::path outside = tree.dir.mkdir("outside");
    tree.dir.write("outside/victim", "keep");
    // A folder the run did not make: its files are prepared without a name and named at their batch's turn.
    fs::create_directories(tree.dst / "d");
    const std::int64_t run = new_run(config);
    SyncFilesOptions options = options_for(run);
    bool changed = false;
    options.progress = [&](const ProgressUpdate& update) {
        // The count 5 is reported more than once, and creating the same link a second time would
        // throw, so the change is made a single time.
        if (changed || update.progress.stage != "Sync in progress" || update.progress.done != 5) return;
        changed = true;
        // After batch 1 and before batch 3 (however far it was prepared): a source file comes, and a link
        // takes the place of a target file.
        tree.source_file("d/f112", "late");
        fs::create_symlink(outside / "victim", tree.dst / "d/f113");
    };
    EXPECT_EQ(sync_files(config, paths, logger, options), 1);
    EXPECT_EQ(read_file(tree.dst / "d/f112"), "late");
    EXPECT_TRUE(fs::is_symlink(tree.dst / "d/f113"));
    EXPECT_EQ(read_file(outside / "victim"), "keep");
    // One bad file fails its batch and all five are queued; the check before the retries clears
    // the four that were copied, leaving d/f113 alone in the store.
    EXPECT_TRUE(recorder.logged("[Batch 3] Failed with backend exit code 1; queued 5 file(s) for retry"));
    EXPECT_TRUE(recorder.logged("[Batch 2] Success"));
    const QString link = to_qstring(tree.dst / "d/f113");
    EXPECT_TRUE(recorder.logged("Builtin sync failed for d/f113: target path includes a symlink: " + link));
    // If preparation ran before d/f112 existed, that early miss must not show up in the log,
    // because the file is there when its batch is due.
    for (const QString& line : recorder.log_lines()) EXPECT_FALSE(line.contains("source file is missing")) << line.toStdString();
    EXPECT_EQ(texts(store.load_sync_failure_paths(run)), std::vector<std::string>{"d/f113"});
}

} // namespace

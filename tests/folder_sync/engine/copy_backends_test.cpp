/*
 * Copies files through the two backends, the builtin copier and rsync, and checks what reaches the
 * target, what is logged and what is recorded as failed. The builtin tests run once with a single
 * worker and once with four. The rsync tests mostly use a shell script in its place, so that
 * arguments, exit codes and signals can be controlled, and turn to the real program for the copies
 * themselves. Higher up, run_batch writes the paths of a failed batch to the run store or the
 * failed list, and sync_files adds the retries. The final tests put both backends through the same
 * full disk and the same sparse files.
 */
#include "engine_fixture.h"

#include "base/paths.h"
#include "folder_sync/engine/copy/batch_sync.h"
#include "folder_sync/engine/copy/builtin_copy.h"
#include "folder_sync/engine/copy/copy_backends.h"
#include "folder_sync/engine/copy/failed_list.h"
#include "folder_sync/engine/copy/rsync_backend.h"
#include "folder_sync/engine/preview/diff.h"
#include "folder_sync/engine/run/run_store.h"
#include "errors/sync_errors.h"

#include "base/child_process.h"
#include "base/safe_file.h"
#include "support/child_case.h"
#include "support/fake_programs.h"

#include <atomic>
#include <chrono>

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;
using quillmere::testing::FakePrograms;
using quillmere::testing::read_file;
using quillmere::base::to_qstring;

namespace {

// Shared setup for the builtin copier, with the worker count as the test parameter. Member order
// matters: the logger takes its sink from the recorder and the configuration is built from the
// tree, so both sources have to be declared first.
class BuiltinCopyTest : public ::testing::TestWithParam<int> {
protected:
    SyncTree tree;
    Recorder recorder;
    // There is no log file here; messages reach the recorder only, where the tests look them up.
    Logger logger{std::nullopt, recorder.sink()};
    // Serial (1) and pooled (4) copies must behave alike.
    SyncConfig config = with_workers(tree.config(), GetParam());
};

// Besides the bytes, a copy must carry over mode and modification time, because a preview that
// still saw a difference would offer the same files again.
TEST_P(BuiltinCopyTest, CopiesContentModeAndTimesSoARepreviewFindsNothing) {
    const fs::path a = tree.source_file("a.txt", "alpha", 1'500'000'000);
    // Adds a nanosecond part, so that a copy which keeps only whole seconds is caught.
    set_mtime(a, 1'500'000'000, 123'456'789);
    fs::permissions(a, fs::perms::owner_read | fs::perms::group_read);
    // The length is passed explicitly because the content starts with a zero byte, at which a
    // plain C string would end.
    tree.source_file("sub/deep/b.bin", std::string("\0\1\2", 3));
    tree.source_file("other/c.txt", "c");
    tree.target_file("a.txt", "stale old content");  // replaced even though it will be read-only
    fs::permissions(tree.dst / "a.txt", fs::perms::owner_read);

    EXPECT_EQ(run_builtin_copy(config, rel({"a.txt", "sub/deep/b.bin", "other/c.txt"}), logger), 0);
    EXPECT_EQ(read_file(tree.dst / "a.txt"), "alpha");
    EXPECT_EQ(read_file(tree.dst / "sub/deep/b.bin"), std::string("\0\1\2", 3));
    const struct stat copied = stat_of(tree.dst / "a.txt");
    // The mask drops the file type and keeps the permission and special bits; 0440 is the owner
    // and group read set on the source above.
    EXPECT_EQ(copied.st_mode & 07777, 0440u);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1'500'000'000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 123'456'789);
    EXPECT_EQ(files_below(tree.dst), (std::vector<std::string>{"a.txt", "other/c.txt", "sub/deep/b.bin"}));  // no temporary left

    const PreviewResult again = compute_preview(tree.src, tree.dst, {});
    EXPECT_EQ(again.unchanged_count, 3);
    EXPECT_TRUE(again.sync_paths().empty());
}

// Sets up three kinds of links in the target: one to an existing file, one to nothing, and one
// that stands for a folder on the way. None may be followed, and the ordinary files around them
// must still be copied.
TEST_P(BuiltinCopyTest, ALinkOnTheWayFailsThatFileOnly) {
    const fs::path outside = tree.dir.mkdir("outside");
    tree.dir.write("outside/victim.txt", "keep");
    for (const char* name : {"good1.txt", "linked-file.txt", "dangling.txt", "via/x.txt", "good2.txt"}) tree.source_file(name, "new");
    fs::create_symlink(outside / "victim.txt", tree.dst / "linked-file.txt");
    fs::create_symlink(tree.dir.path() / "nowhere", tree.dst / "dangling.txt");
    fs::create_symlink(outside, tree.dst / "via");

    // The result is a status and not a count: three files fail and it is still 1.
    EXPECT_EQ(run_builtin_copy(config, rel({"good1.txt", "linked-file.txt", "dangling.txt", "via/x.txt", "good2.txt"}), logger), 1);
    EXPECT_EQ(read_file(outside / "victim.txt"), "keep");
    EXPECT_FALSE(fs::exists(outside / "x.txt"));
    EXPECT_TRUE(fs::is_symlink(tree.dst / "linked-file.txt"));
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(tree.dir.path() / "nowhere"));
    EXPECT_EQ(read_file(tree.dst / "good1.txt"), "new");
    EXPECT_EQ(read_file(tree.dst / "good2.txt"), "new");
    const QString dst = to_qstring(tree.dst);
    EXPECT_TRUE(recorder.logged("Builtin sync failed for linked-file.txt: target path includes a symlink: " + dst + "/linked-file.txt"));
    EXPECT_TRUE(recorder.logged("Builtin sync failed for dangling.txt: target path includes a symlink: " + dst + "/dangling.txt"));
    // The message names the component that is the link, here the folder "via", and not the file
    // that was to be written below it.
    EXPECT_TRUE(recorder.logged("Builtin sync failed for via/x.txt: target path includes a symlink: " + dst + "/via"));
}

TEST_P(BuiltinCopyTest, MissingSourceAndDuplicates) {
    tree.source_file("a/x.txt", "x");
    // "a//x.txt" is another spelling of "a/x.txt" and causes no failure of its own; the status of
    // 1 comes from the missing file.
    EXPECT_EQ(run_builtin_copy(config, rel({"a/x.txt", "a//x.txt", "gone.txt"}), logger), 1);
    EXPECT_TRUE(recorder.logged("Builtin sync failed; source file is missing: " + to_qstring(tree.src / "gone.txt")));
    // Only the missing file is logged; neither the successful copy nor the duplicate adds a line.
    EXPECT_EQ(recorder.log_lines().size(), 1u);
    EXPECT_EQ(run_builtin_copy(config, {}, logger), 0);
}

TEST_P(BuiltinCopyTest, ALinkedTargetRootIsRefused) {
    tree.source_file("a.txt");
    const fs::path real = tree.dir.mkdir("real-target");
    const fs::path linked = tree.dir.path() / "linked-target";
    fs::create_symlink(real, linked);
    const SyncConfig linked_config = with_fields(config, [&](SyncConfigFields& f) {
        f.target = linked;
        // The location has to be cleared along with the change of target, because a local location
        // that names a different path than its side is refused with a StorageError.
        f.target_location = std::nullopt;
    });
    EXPECT_EQ(run_builtin_copy(linked_config, rel({"a.txt"}), logger), 1);
    EXPECT_TRUE(recorder.logged("Builtin sync failed for a.txt: target root is a symlink: " + to_qstring(linked)));
    // The link leads to a real, writable folder, so an empty folder here shows that the copy was
    // refused before anything was written through it.
    EXPECT_TRUE(files_below(real).empty());
}

// A regular file cannot take the name of an existing folder, so the copy fails at that name and
// must remove whatever temporary file it made.
TEST_P(BuiltinCopyTest, AFolderWhereTheFileBelongsFailsWithoutLeftovers) {
    tree.source_file("a.txt", "x");
    fs::create_directories(tree.dst / "a.txt/inner");
    EXPECT_EQ(run_builtin_copy(config, rel({"a.txt"}), logger), 1);
    // Only files are listed, so the folders a.txt and a.txt/inner do not show up, but a forgotten
    // temporary file would.
    EXPECT_EQ(files_below(tree.dst), std::vector<std::string>{});
}

TEST_P(BuiltinCopyTest, CancelBeforeAFileStopsTheBatch) {
    for (const char* name : {"a", "b", "c"}) tree.source_file(name);
    // Atomic because pooled workers may ask from several threads at once.
    std::atomic<int> checks = 0;
    // The first question is answered with no and the second and later ones with yes, so the batch
    // starts and is then stopped partway.
    const ShouldCancel cancel_second = [&] { return ++checks >= 2; };
    EXPECT_THROW(run_builtin_copy(config, rel({"a", "b", "c"}), logger, cancel_second), SyncCancelled);
    EXPECT_TRUE(recorder.logged("Sync canceled by user."));
    // The file that was let through before the cancel stays in the target; canceling does not undo
    // finished copies.
    EXPECT_TRUE(fs::exists(tree.dst / "a"));
}

INSTANTIATE_TEST_SUITE_P(Workers, BuiltinCopyTest, ::testing::Values(1, 4));

// Seven paths in batches of three split into 3, 3 and 1, so the third batch holds just "7".
TEST(CopySupport, BatchesUniquePathsAndTheFailedList) {
    EXPECT_EQ(batched(rel({"1", "2", "3", "4", "5", "6", "7"}), 3).size(), 3u);
    EXPECT_EQ(texts(batched(rel({"1", "2", "3", "4", "5", "6", "7"}), 3)[2]), std::vector<std::string>{"7"});
    EXPECT_TRUE(batched({}, 5).empty());
    // Paths are compared in normalized form: "./a/x" and "a//x/" both count as "a/x", and the
    // order of first appearance is kept.
    EXPECT_EQ(texts(unique_paths(rel({"a/x", "./a/x", "b", "a//x/"}))), (std::vector<std::string>{"a/x", "b"}));

    SyncTree tree;
    const fs::path list = tree.out / "failed_files.txt";
    EXPECT_TRUE(read_failed_paths(list).empty());
    // Appending keeps duplicates as they are. They are dropped when the list is read back or
    // written anew, as the later checks show.
    append_failed_paths(list, rel({"a.txt", "a.txt"}));
    EXPECT_EQ(read_file(list), "a.txt\na.txt\n");
    tree.write(tree.out, "failed_files.txt", "a.txt\n\n---\na.txt\nb.txt\r\n");
    // Blank lines, the "---" line and the carriage return are ignored, and the second "a.txt" is
    // merged with the first.
    EXPECT_EQ(texts(read_failed_paths(list)), (std::vector<std::string>{"a.txt", "b.txt"}));
    // A list cut off inside a character names no path that was listed: it is refused, not shortened.
    tree.write(tree.out, "failed_files.txt", "a.txt\nb\xc3");
    EXPECT_THROW(read_failed_paths(list), std::runtime_error);
    write_failed_paths(list, rel({"c", "c"}));
    EXPECT_EQ(read_file(list), "c\n");
    // Writing an empty list removes the file, so a list on disk means that there are failed paths.
    write_failed_paths(list, {});
    EXPECT_FALSE(fs::exists(list));
    write_failed_paths(list, {});  // a missing file is fine
}

TEST(RsyncBackend, CommandAndFileList) {
    SyncTree tree;
    const SyncConfig config = tree.config({.rsync_bin = "/usr/bin/rsync", .sync_backend = "rsync"});
    const fs::path list = tree.dir.path() / "list";
    // "--from0" matches the zero bytes that end each name in the list file, and "--" ends the
    // options so that no path is taken for one. The slash after the source makes rsync copy the
    // folder's content and not the folder itself.
    EXPECT_EQ(rsync_command(config, list),
              QStringList({"/usr/bin/rsync", "-av", "--sparse", "--files-from=" + to_qstring(list), "--from0",
                           "--", to_qstring(tree.src) + "/", to_qstring(tree.dst) + "/"}));
    write_batch_file(rel({"sub dir/\xc3\xa4.txt", "a", "a"}), list);
    // Names are ended by zero bytes, not line breaks, and duplicates are kept. The 19 bytes are 14
    // for the first name, where the umlaut takes two, plus its zero byte, and then twice two for
    // "a".
    EXPECT_EQ(read_file(list), std::string("sub dir/\xc3\xa4.txt\0a\0a\0", 19));

    // Folders given relative, or looking like a remote host, become absolute paths.
    const fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process, so it is put back right after the command
    // is built and before a check can fail.
    fs::current_path(tree.dir.path());
    const SyncConfig relative(SyncConfigFields{.source = "host:src", .target = "dst", .output_dir = tree.out});
    const QStringList command = rsync_command(relative, list);
    fs::current_path(cwd);
    // rsync takes "host:src" for a folder on another machine, but not a path in which a slash
    // comes before the colon, which the absolute form ensures.
    EXPECT_EQ(command.at(6), to_qstring(tree.dir.path() / "host:src") + "/");
    EXPECT_EQ(command.at(7), to_qstring(tree.dst) + "/");
}

// Puts a shell script in the place of rsync. The members depend on their order: the log path needs
// the tree, and the logger needs both the path and the recorder.
class FakeRsyncTest : public ::testing::Test {
protected:
    SyncTree tree;
    FakePrograms programs;
    Recorder recorder;
    fs::path log_file = tree.out / "run.log";
    Logger logger{log_file, recorder.sink()};

    // Installs the script body under the name fake-rsync and returns a configuration that refers
    // to it by that bare name. A later call in the same test would install its body under the same
    // name.
    SyncConfig config_with(const std::string& body) {
        programs.add("fake-rsync", body);
        return tree.config({.rsync_bin = "fake-rsync", .sync_backend = "rsync"});
    }
};

TEST_F(FakeRsyncTest, RunsWithTheArgumentsAndTheNulList) {
    const fs::path seen = tree.dir.path() / "seen";
    // The script writes each argument on its own line, then finds the list file among the
    // arguments and copies it, because the original is deleted once the run is over. It ends with
    // 23 so that the test can see whether that code comes back unchanged.
    const SyncConfig config = config_with("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + seen.string() +
                                          "'; done\n"
                                          "for a in \"$@\"; do case \"$a\" in --files-from=*) list=\"${a#--files-from=}\";; esac; done\ncp \"$list\" '" + seen.string() + ".list'\n"
                                          "echo copied-output\nexit 23");
    EXPECT_EQ(run_rsync(config, rel({"a b.txt", "x/y"}), logger), 23);
    EXPECT_EQ(read_file(seen.string() + ".list"), std::string("a b.txt\0x/y\0", 12));
    const std::string args = read_file(seen);
    EXPECT_NE(args.find("-av\n--sparse\n--files-from="), std::string::npos);
    EXPECT_NE(args.find("--from0\n--\n" + tree.src.string() + "/\n" + tree.dst.string() + "/\n"), std::string::npos);
    // What the program prints ends up in the run's log file.
    EXPECT_NE(read_file(log_file).find("copied-output"), std::string::npos);
    // The list file is gone after the batch.
    const auto list_path = args.substr(args.find("--files-from=") + 13, args.find("\n--from0") - args.find("--files-from=") - 13);
    EXPECT_FALSE(fs::exists(list_path));
    // The script would exit with 23, so a 0 means that the program was not started for an empty
    // batch.
    EXPECT_EQ(run_rsync(config, {}, logger), 0);
}

TEST_F(FakeRsyncTest, ASignalGivesTheNegatedNumberAndAMissingProgramOne) {
    // The minus sign keeps a death by signal apart from ordinary exit codes, which are not
    // negative.
    EXPECT_EQ(run_rsync(config_with("kill -9 $$"), rel({"a"}), logger), -9);
    const SyncConfig missing = tree.config({.rsync_bin = "/nonexistent/rsync", .sync_backend = "rsync"});
    // A program that cannot be started gives a failure status with a log line and no exception, so
    // a caller can treat it like a failed batch.
    EXPECT_EQ(run_rsync(missing, rel({"a"}), logger), 1);
    const auto lines = recorder.log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().startsWith("rsync failed to start: ")) << lines.back().toStdString();
    // The same call with a logger that has no file throws instead of returning 1.
    Logger without_file(std::nullopt, recorder.sink());
    EXPECT_THROW(run_rsync(missing, rel({"a"}), without_file), std::runtime_error);
}

TEST_F(FakeRsyncTest, CancelStopsAProgramThatIgnoresTermination) {
    // The fake says when its trap is set, and the cancel waits for that: a cancel before it would end the
    // fake by the termination request alone.
    const fs::path ready = tree.dir.path() / "trap-set";
    const SyncConfig config =
        config_with("trap '' TERM\n: > '" + ready.string() + "'\nwhile :; do sleep 0.05; done");
    // An upper limit, so that a script which never gets ready cannot hang the test; the check
    // after the run tells that case apart.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const ShouldCancel cancel_once_ready = [&] {
        return fs::exists(ready) || std::chrono::steady_clock::now() > give_up;
    };
    // Short times keep the test quick: the cancel question is asked every 10 ms, and the program
    // has 200 ms to end by itself before it is killed.
    EXPECT_THROW(run_rsync(config, rel({"a"}), logger, cancel_once_ready,
                           {.poll_interval = std::chrono::milliseconds(10), .stop_grace = std::chrono::milliseconds(200)}),
                 SyncCancelled);
    ASSERT_TRUE(fs::exists(ready)) << "the fake never set its trap";
    EXPECT_TRUE(recorder.logged("Cancel requested; stopping active rsync process."));
    EXPECT_TRUE(recorder.logged("rsync did not stop after terminate; killing process."));
    // The rsync runner logs only the stopping of its process. The general cancel message, which
    // the builtin copier writes itself, must not come from here.
    EXPECT_FALSE(recorder.logged("Sync canceled by user."));
}

TEST_F(FakeRsyncTest, AFailedBatchIsRecordedWhole) {
    const SyncConfig config = config_with("exit 1");
    const FolderSyncRunStore store(tree.out / "state.sqlite");
    store.start_preview_run(config);
    const std::int64_t run = store.start_sync_run(config);
    // The script does not say which file failed, so all paths of the batch are recorded. The log
    // counts the three as given, while the store holds "a" once.
    EXPECT_FALSE(run_batch(config, 2, rel({"a", "b", "a"}), logger, {.failure_store = &store, .failure_run_id = run}));
    EXPECT_EQ(texts(store.load_sync_failure_paths(run)), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(recorder.logged("[Batch 2] Syncing 3 file(s) with rsync backend"));
    EXPECT_TRUE(recorder.logged("[Batch 2] Failed with backend exit code 1; queued 3 file(s) for retry"));

    EXPECT_FALSE(run_batch(config, 3, rel({"c"}), logger));  // no store: the failed-path list
    EXPECT_EQ(read_file(config.failed_list()), "c\n");
    const auto before = recorder.log_lines().size();
    // An empty batch succeeds without a log line, although the script would exit with 1 if it were
    // started.
    EXPECT_TRUE(run_batch(config, 4, {}, logger));
    EXPECT_EQ(recorder.log_lines().size(), before);
}

TEST(RealRsync, CopiesABatch) {
    if (quillmere::base::find_program(QStringLiteral("rsync")).isEmpty()) GTEST_SKIP() << "rsync is not installed";
    SyncTree tree;
    // The space and the leading dash check that a name travels through the list file intact and is
    // not taken for an option.
    tree.source_file("a dir/-rf.txt", "one", 1'400'000'000);
    tree.source_file("b.txt", "two");
    // Lies in the source but not in the list. The command names the whole source folder, so only
    // the list keeps this file out of the target.
    tree.source_file("not-listed.txt");
    const SyncConfig config = tree.config({.sync_backend = "rsync"});
    Recorder recorder;
    Logger logger(tree.out / "run.log", recorder.sink());
    EXPECT_EQ(run_sync_backend(config, rel({"a dir/-rf.txt", "b.txt"}), logger), 0);
    EXPECT_EQ(read_file(tree.dst / "a dir/-rf.txt"), "one");
    EXPECT_EQ(stat_of(tree.dst / "a dir/-rf.txt").st_mtim.tv_sec, 1'400'000'000);
    EXPECT_EQ(files_below(tree.dst), (std::vector<std::string>{"a dir/-rf.txt", "b.txt"}));
}

// A target disk without room for the new version of a file: the copy fails through every retry, and the old
// version keeps its name, bytes and time, with nothing of the attempts left under any name.
TEST(FullTargetDiskChild, AFailedCopyKeepsTheOldFileWithEitherBackend) {
    // The case mounts a file system over the target folder, so it is meant for the child process
    // with private mounts that the FullTargetDisk test starts.
    QM_CHILD_CASE_ONLY();
    for (const char* backend : {"builtin", "rsync"}) {
        SCOPED_TRACE(backend);
        SyncTree tree;
        // Of the 5 MiB the old version takes 1 and the filler 3. The roughly 1 MiB that remains
        // cannot hold the new 2 MiB version next to the old one.
        quillmere::testing::mount_tmpfs(tree.dst, 5 << 20);
        const std::string old_version(1 << 20, 'o');
        tree.target_file("f.bin", old_version, 1'500'000'000);
        tree.target_file("filler", std::string(3 << 20, 'z'));
        tree.source_file("f.bin", std::string(2 << 20, 'n'));
        const SyncConfig config = tree.config({.sync_backend = backend});
        Recorder recorder;
        Logger logger(tree.out / "run.log", recorder.sink());
        const FolderSyncRunStore store(tree.out / "app_state.sqlite");
        const std::int64_t run = store.start_sync_run(config, store.begin_preview_run(config));
        // The pause function does nothing, so the retries follow each other without waiting.
        EXPECT_EQ(sync_files(config, rel({"f.bin"}), logger,
                             {.failure_store = &store, .failure_run_id = run, .pause = [](double) {}}),
                  1);
        // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of content.
        EXPECT_TRUE(read_file(tree.dst / "f.bin") == old_version) << "the old version was replaced";
        EXPECT_EQ(stat_of(tree.dst / "f.bin").st_mtim.tv_sec, 1'500'000'000);
        EXPECT_EQ(files_below(tree.dst), (std::vector<std::string>{"f.bin", "filler"}));
        // The file is recorded once, however many attempts failed.
        EXPECT_EQ(texts(store.load_sync_failure_paths(run)), (std::vector<std::string>{"f.bin"}));
        // Detaches the small disk before the tree is torn down and before the next backend mounts
        // its own.
        quillmere::testing::lazy_unmount(tree.dst);
    }
}

TEST(FullTargetDisk, AFailedCopyKeepsTheOldFileWithEitherBackend) {
    if (quillmere::base::find_program(QStringLiteral("rsync")).isEmpty()) GTEST_SKIP() << "rsync is not installed";
    // The name must match the child test above exactly, because it selects the case by its text.
    const auto child = quillmere::testing::run_child_case(
        "FullTargetDiskChild.AFailedCopyKeepsTheOldFileWithEitherBackend", {.private_mounts = true});
    // A skip in the child is passed on with its reason, so that it is not counted as a pass.
    if (child.skipped()) GTEST_SKIP() << child.skip_reason;
    EXPECT_TRUE(child.passed()) << child.output;
}

// A sparse file: long, with a few blocks of data. Its copy must take no more room than the source, whichever
// backend makes it, and hold the same bytes.
TEST(SparseFiles, KeepTheirHolesWithEitherBackend) {
    constexpr off_t length = off_t{16} << 20;
    struct Layout {
        const char* name;
        std::vector<off_t> data_at;  // 4 KiB of data at each offset; the rest is holes
    };
    // The first file has data at 0 and at 8 MiB and ends in a hole, so writing its data alone
    // would leave a copy too short. The second has data up to its very end, and the third has none
    // at all. One third of 16 MiB is no multiple of 4096, so that piece also starts in the middle
    // of a block.
    const Layout layouts[] = {{"ends-in-a-hole.img", {0, length / 2}},
                              {"ends-in-data.img", {length / 3, length - 4096}},
                              {"all-hole.img", {}}};
    for (const char* backend : {"builtin", "rsync"}) {
        SCOPED_TRACE(backend);
        SyncTree tree;
        RelativePaths paths;
        for (const Layout& layout : layouts) {
            const fs::path file = tree.src / layout.name;
            const quillmere::base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            ASSERT_TRUE(fd);
            // Sets the length without writing data, which leaves the file as one long hole until
            // the blocks below are written.
            ASSERT_EQ(::ftruncate(fd.get(), length), 0);
            for (const off_t at : layout.data_at) {
                // The letter depends on the offset, 'a' at 0 and 'c' at 8 MiB, so a block that
                // lands in the wrong place shows up. Letters are never zero bytes, so real data
                // cannot pass for a hole.
                const std::string block(4096, static_cast<char>('a' + at % 23));
                ASSERT_EQ(::pwrite(fd.get(), block.data(), block.size(), at), static_cast<ssize_t>(block.size()));
            }
            paths.emplace_back(layout.name);
        }
        // Set only after all writing is done, since each write would move the time again.
        for (const auto& path : paths) set_mtime(tree.src / path, 1'600'000'000);
        // st_blocks counts units of 512 bytes. The file holds 8 KiB of data, so 8 MiB or more on
        // disk means that holes are being filled, and comparing the copies would then prove
        // nothing.
        if (stat_of(tree.src / "ends-in-a-hole.img").st_blocks * 512 >= length / 2) {
            GTEST_SKIP() << "the file system of the temporary folder keeps no holes";
        }
        const SyncConfig config = tree.config({.sync_backend = backend});
        Recorder recorder;
        Logger logger(tree.out / "run.log", recorder.sink());
        EXPECT_EQ(run_sync_backend(config, paths, logger), 0);
        for (const auto& path : paths) {
            SCOPED_TRACE(path.string());
            const struct stat source = stat_of(tree.src / path);
            const struct stat copy = stat_of(tree.dst / path);
            EXPECT_EQ(copy.st_size, length);
            // The copy may take fewer blocks than the source but not more. The size check above
            // would not notice filled holes, since it sees only the length.
            EXPECT_LE(copy.st_blocks, source.st_blocks) << "the copy has no holes where the source has them";
            EXPECT_TRUE(read_file(tree.dst / path) == read_file(tree.src / path)) << "the bytes differ";
        }
        // After the copy, the check for paths that still need work must accept these files as
        // done.
        EXPECT_TRUE(paths_still_unresolved(config, paths).empty());
    }
}

} // namespace

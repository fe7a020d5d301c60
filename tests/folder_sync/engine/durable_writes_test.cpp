/*
 * Replaces the copy phase's disk syncs with recorders and checks what had been synced at the
 * moment the phase reported "Sync complete". DiskWatch supplies the replacement calls and notes
 * the inode behind each descriptor. WatchedSync passes them to sync_files and takes a snapshot of
 * the notes from inside the progress callback, which the tests compare with the target folder. The
 * last test copies nothing: it feeds WrittenFiles and a number of waiting bytes straight to
 * durable_way to pin which way of syncing is chosen.
 */
#include "engine_fixture.h"

#include "folder_sync/engine/copy/batch_sync.h"
#include "folder_sync/engine/copy/durable_writes.h"

#include "base/child_process.h"

#include <map>
#include <mutex>
#include <set>

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;

namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;

// The syncs asked for, each file and folder by the inode it named, and what had been synced when the phase
// said it was complete.
class DiskWatch {
public:
    // Read at each call through the seam, so a replacement set after seam() still counts. An empty
    // optional means the amount is unknown, which is not the same as 0.
    std::function<std::optional<std::int64_t>()> unwritten = [] { return std::optional<std::int64_t>(0); };
    int file_error = 0;  // what a file's sync answers

    // The callbacks keep a pointer to this object and references to its maps, so it must outlive
    // the sync that uses them.
    DiskSync seam() {
        auto note = [this](std::map<std::string, ino_t>& into) {
            return [this, &into](int fd, const std::string& relative) {
                struct stat st{};
                // The inode comes from the descriptor, not from the path, so it shows which file
                // was really synced even if another one takes the name later.
                EXPECT_EQ(::fstat(fd, &st), 0);
                const std::lock_guard lock(mutex_);
                into[relative] = st.st_ino;
                // Only the file recorder answers file_error; folder syncs succeed. The note is
                // made before the answer, so a sync that fails is recorded too.
                return &into == &files_ ? file_error : 0;
            };
        };
        return {.file = note(files_),
                .folder = note(folders_),
                .file_system = [this](int) {
                    const std::lock_guard lock(mutex_);
                    ++file_system_syncs_;
                    return 0;
                },
                .unwritten_bytes = [this] { return unwritten(); }};
    }

    struct Seen {
        std::map<std::string, ino_t> files, folders;
        int file_system_syncs = 0;
    };
    // Returns copies made under the lock, so syncs that come later do not change a snapshot
    // already taken.
    Seen now() const {
        const std::lock_guard lock(mutex_);
        return {files_, folders_, file_system_syncs_};
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, ino_t> files_, folders_;
    int file_system_syncs_ = 0;
};

std::set<std::string> keys(const std::map<std::string, ino_t>& synced) {
    std::set<std::string> out;
    for (const auto& [relative, ino] : synced) out.insert(relative);
    return out;
}

// One copy phase into a fresh pair of folders, with the disk watched.
struct WatchedSync {
    // The order of the members matters: logger and store open paths below tree, and logger writes
    // to recorder, so both must be built first and destroyed last.
    SyncTree tree;
    Recorder recorder;
    Logger logger{tree.out / "run.log", recorder.sink()};
    FolderSyncRunStore store{tree.out / "app_state.sqlite"};
    DiskWatch disk;
    // Stays empty unless "Sync complete" is reported, so it also shows whether the report came.
    std::optional<DiskWatch::Seen> at_complete;

    explicit WatchedSync(std::int64_t unwritten, int file_error = 0) {
        disk.unwritten = [unwritten] { return std::optional<std::int64_t>(unwritten); };
        disk.file_error = file_error;
    }

    int run(const SyncConfig& config, const RelativePaths& paths) {
        const std::int64_t run_id = store.start_sync_run(config, store.begin_preview_run(config));
        return sync_files(config, paths, logger,
                          {.failure_store = &store,
                           .failure_run_id = run_id,
                           .progress =
                               [this](const ProgressUpdate& update) {
                                   // The snapshot has to be taken here. Taken after sync_files
                                   // returns, it would also hold syncs made after the report, and
                                   // a report sent too early would go unnoticed.
                                   if (update.progress.stage == QLatin1String("Sync complete")) at_complete = disk.now();
                               },
                           .pause = [](double) {},
                           .disk_sync = disk.seam()});
    }
};

// A small sync on a file system busy with someone else's writes waits for its own files and the folders that
// name them; on a quiet one, one sync of the file system serves. Either way, before it says it is complete.
TEST(DurableWrites, NothingIsReportedCompleteBeforeWhatItWroteIsSynced) {
    struct Case {
        const char* backend;
        std::int64_t unwritten;
        bool each_file;
    };
    // The three sources hold 7 bytes together. Even so, 1 MiB waiting counts as quiet, although
    // nearly all of it belongs to others; 4096 MiB counts as busy.
    const Case cases[] = {{"builtin", 4096 * MiB, true},
                          {"rsync", 4096 * MiB, true},
                          {"builtin", 1 * MiB, false},
                          {"rsync", 1 * MiB, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.backend) + (c.each_file ? ", busy" : ", quiet"));
        WatchedSync sync(c.unwritten);
        sync.tree.source_file("top.txt", "t");
        sync.tree.source_file("new/deeper/b.txt", "b");
        sync.tree.source_file("changed.txt", "newer");
        // The target differs in size and time, so this file is replaced, while the other two are
        // created.
        sync.tree.target_file("changed.txt", "old", 1'500'000'000);
        EXPECT_EQ(sync.run(sync.tree.config({.sync_backend = c.backend}), rel({"top.txt", "new/deeper/b.txt", "changed.txt"})),
                  0);
        ASSERT_TRUE(sync.at_complete.has_value()) << "no Sync complete";
        const DiskWatch::Seen& seen = *sync.at_complete;
        if (c.each_file) {
            EXPECT_EQ(seen.file_system_syncs, 0);
            EXPECT_EQ(keys(seen.files), (std::set<std::string>{"changed.txt", "new/deeper/b.txt", "top.txt"}));
            // The inode now at the target name must be the one synced. Syncing the file that
            // changed.txt replaced would leave the new content waiting and show a different inode.
            for (const auto& [relative, ino] : seen.files) {
                EXPECT_EQ(ino, stat_of(sync.tree.dst / relative).st_ino) << relative << ": another file was synced";
            }
            // The empty name is the target folder itself, which gained top.txt and new. Each
            // folder that gained an entry has to be synced, or the new name could be lost even
            // though the file's bytes are on disk.
            EXPECT_EQ(keys(seen.folders), (std::set<std::string>{"", "new", "new/deeper"}));
            EXPECT_EQ(seen.folders.at("new/deeper"), stat_of(sync.tree.dst / "new/deeper").st_ino);
        } else {
            EXPECT_EQ(seen.file_system_syncs, 1);
            EXPECT_TRUE(seen.files.empty());
        }
    }
}

TEST(DurableWrites, AFailedSyncFailsThePhaseAndARefusedOneFallsBackToTheFileSystem) {
    {
        WatchedSync sync(4096 * MiB, EIO);
        sync.tree.source_file("a.txt");
        // An I/O error from a sync leaves sync_files as an exception, not as an exit code of 1 as
        // for a file that could not be copied.
        EXPECT_THROW(sync.run(sync.tree.config(), rel({"a.txt"})), std::system_error);
        EXPECT_FALSE(sync.at_complete.has_value());
    }
    // A file system that does not sync single files is synced whole.
    WatchedSync sync(4096 * MiB, EINVAL);
    sync.tree.source_file("a.txt");
    EXPECT_EQ(sync.run(sync.tree.config(), rel({"a.txt"})), 0);
    ASSERT_TRUE(sync.at_complete.has_value());
    // With 4096 MiB waiting the files are synced one by one at first, so this single file system
    // sync comes from the fallback on EINVAL.
    EXPECT_EQ(sync.at_complete->file_system_syncs, 1);
}

TEST(DurableWrites, APhaseThatWroteNothingWaitsForNothing) {
    // A link stands where the file's folder belongs: every attempt fails and nothing is written.
    WatchedSync sync(4096 * MiB);
    const quillmere::testing::TempDir elsewhere;
    sync.tree.source_file("sub/b.txt");
    fs::create_directory_symlink(elsewhere.path(), sync.tree.dst / "sub");
    EXPECT_EQ(sync.run(sync.tree.config(), rel({"sub/b.txt"})), 1);
    // Read after the run, not at the report, so a sync made at any point of the phase would show.
    const DiskWatch::Seen seen = sync.disk.now();
    EXPECT_TRUE(seen.files.empty());
    EXPECT_TRUE(seen.folders.empty());
    EXPECT_EQ(seen.file_system_syncs, 0);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(DurableWay, FollowsWhatWasWrittenAndWhatElseWaitsForTheDisk) {
    WrittenFiles none;
    WrittenFiles few;
    few.file("a/b.txt", 3 * MiB);
    // A made folder is a new entry in its parent, so the target folder, "", is listed along with
    // a.
    few.made_folder("a");
    EXPECT_EQ(few.files(), (std::vector<std::string>{"a/b.txt"}));
    EXPECT_EQ(few.folders(), (std::vector<std::string>{"", "a"}));
    WrittenFiles by_another_program;
    // Lists each folder from the file's own up to the target folder, without a made_folder call
    // for any of them.
    by_another_program.file_and_its_folders("x/y/z.txt", 1);
    EXPECT_EQ(by_another_program.folders(), (std::vector<std::string>{"", "x", "x/y"}));
    // The bound is 2, so the third name passes it. The list is dropped but too_many() stays true,
    // which keeps an empty list from being taken for nothing written.
    WrittenFiles many(2);
    for (const char* name : {"1", "2", "3"}) many.file(name, 1);
    EXPECT_TRUE(many.too_many());
    EXPECT_TRUE(many.files().empty()) << "past the bound no list is kept";

    struct Case {
        const WrittenFiles* written;
        std::optional<std::int64_t> unwritten;
        DurableWay way;
    };
    // few holds 3 MiB. With 18 MiB waiting, 15 MiB are not its own and the whole file system is
    // synced; with 20 MiB, 17 are not and the files are synced singly. An unknown amount counts as
    // busy. Once the list is dropped, the whole file system is the way even with 0 bytes waiting.
    const Case cases[] = {
        {&none, 4096 * MiB, DurableWay::nothing},
        {&few, 4096 * MiB, DurableWay::each_file},
        {&few, std::nullopt, DurableWay::each_file},
        {&few, 1 * MiB, DurableWay::whole_file_system},
        {&few, 18 * MiB, DurableWay::whole_file_system},  // mostly the copies' own
        {&few, 20 * MiB, DurableWay::each_file},
        {&many, 4096 * MiB, DurableWay::whole_file_system},
        {&many, 0, DurableWay::whole_file_system},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(durable_way(*c.written, c.unwritten), c.way)
            << (c.unwritten ? std::to_string(*c.unwritten) : "unknown") << " unwritten bytes";
    }
}

} // namespace

// Names whose bytes are not UTF-8 through preview, the stored preview, mirror deletion and the failure set.
#include "engine_fixture.h"

#include "folder_sync/engine/copy/failed_list.h"
#include "folder_sync/engine/run/run_store.h"
#include "folder_sync/engine/run/sync_flow.h"

using namespace quillmere::folder_sync;
using namespace quillmere::folder_sync::testing;

namespace {

const std::string UNDECODABLE = "old\xff.txt";
// What that name became when paths were stored as text.
const std::string LOOKALIKE = "old\xef\xbf\xbd.txt";

class UndecodableNamesTest : public ::testing::Test {
protected:
    SyncTree tree;
    Recorder recorder;
    FolderSyncRunStore store{tree.out / "app_state.sqlite"};

    std::int64_t confirmed_run(const SyncConfig& config) {
        const FolderSyncRunRef preview = store.begin_preview_run(config);
        store.complete_preview_run(preview.id, run_preview(config));
        return store.start_sync_run(config, preview);
    }
    FolderSyncOptions options(std::int64_t run_id) {
        return {.stream = recorder.sink(),
                .should_cancel = [] { return false; },
                .log_file = RunLogFile::none(),
                .sync_run_id = run_id,
                .retry_pause = [](double) {}};
    }
};

TEST_F(UndecodableNamesTest, AMirrorRightAfterItsPreviewDeletesTheTargetOnlyFileItListed) {
    tree.source_file("a.txt");
    tree.source_file(LOOKALIKE);
    tree.target_file(LOOKALIKE);
    tree.target_file(UNDECODABLE);
    const SyncConfig config = tree.config({.delete_extra_target_files = true});
    const std::int64_t run = confirmed_run(config);
    EXPECT_EQ(store.load_preview_paths(*store.authorized_preview(run), "target_only"),
              std::set<std::string>{UNDECODABLE});

    EXPECT_EQ(folder_sync(config, options(run)), 0);
    EXPECT_EQ(files_below(tree.dst), (std::vector<std::string>{"a.txt", LOOKALIKE}));
}

// A file that cannot be copied stays unresolved under its own name; a file its name once turned into is
// another file, and copying that one resolves nothing.
TEST_F(UndecodableNamesTest, AnUnresolvedCopyIsRecordedAndRetriedUnderItsOwnBytes) {
    tree.source_file(UNDECODABLE);
    tree.source_file(LOOKALIKE);
    fs::create_directories(tree.dst / UNDECODABLE / "blocker");  // a folder where the file must go
    const SyncConfig config = tree.config();
    const std::int64_t run = store.start_sync_run(config);

    EXPECT_EQ(folder_sync(config, options(run)), 1);
    EXPECT_EQ(texts(store.load_sync_failure_paths(run)), std::vector<std::string>{UNDECODABLE});
    EXPECT_TRUE(fs::is_regular_file(tree.dst / LOOKALIKE));
    EXPECT_TRUE(recorder.logged("Unresolved failed file count: 1"));
    const auto lines = recorder.log_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("Builtin sync failed for old\\xff.txt: "));
    })) << recorder.stream().toStdString();
}

TEST(FailedList, KeepsEveryNameAsItsBytes) {
    const quillmere::testing::TempDir dir;
    const fs::path list = dir.path() / "failed_files.txt";
    append_failed_paths(list, rel({"old\xff.txt", "old\xef\xbf\xbd.txt", "sub/\xe9t\xe9"}));
    EXPECT_EQ(quillmere::testing::read_file(list), "old\xff.txt\nold\xef\xbf\xbd.txt\nsub/\xe9t\xe9\n");
    EXPECT_EQ(texts(read_failed_paths(list)),
              (std::vector<std::string>{"old\xff.txt", "old\xef\xbf\xbd.txt", "sub/\xe9t\xe9"}));
}

} // namespace

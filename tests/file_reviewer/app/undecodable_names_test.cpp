// A file whose name is not UTF-8, from the scan through the stored rows to an action and its recorded outcome.
#include "file_reviewer/app/repository.h"
#include "file_reviewer/app/worker_support.h"
#include "file_reviewer/engine/service.h"

#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using namespace quillmere::file_reviewer;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

namespace {

// Both files exist side by side throughout, so losing the original bytes at any step would make
// the action or its outcome land on the wrong one.
TEST(UndecodableNames, AMoveTakesTheFileItsRowNamesAndRecordsItThere) {
    TempDir dir;
    const fs::path db_path = dir.path() / "data/app_state.sqlite";
    const fs::path root = dir.path() / "root";
    const fs::path destination = dir.path() / "moved";
    // The byte 0xff never occurs in valid UTF-8. The sizes match and only the contents differ, so
    // reading the files back shows which one was moved.
    const fs::path undecodable = dir.write("root/big\xff.bin", std::string(300, 'a'));
    // What that name became when paths were stored as text: another file.
    const fs::path lookalike = dir.write("root/big\xef\xbf\xbd.bin", std::string(300, 'b'));
    fs::create_directories(destination);

    FileReviewerRunStore store(db_path);
    const FileReviewerScanConfig config(root, {.min_size = 100});
    const std::int64_t run_id = store.start_run(config);
    store.complete_run(run_id, scan_large_files(config));

    const auto rows = open_run_store(db_path, run_id).load_files();
    ASSERT_EQ(rows.size(), 2u);
    // The lookup compares whole paths and succeeds only if the stored row gave back the exact
    // bytes.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.path == undecodable; });
    ASSERT_NE(row, rows.end());
    // For display the byte is written as a readable escape, while row->path keeps the real name.
    EXPECT_EQ(row->display_name(), QStringLiteral("big\\xff.bin"));

    const auto [batch, report] = run_action(FileAction::move, action_records_from_rows({*row}, std::nullopt),
                                            {.root = root, .destination_root = destination});
    ASSERT_EQ(batch.records.size(), 1u);
    EXPECT_EQ(batch.records[0].outcome, FileOutcome::move_succeeded) << batch.records[0].note.toStdString();
    EXPECT_EQ(read_file(destination / "big\xff.bin"), std::string(300, 'a'));
    EXPECT_FALSE(fs::exists(undecodable));
    EXPECT_EQ(read_file(lookalike), std::string(300, 'b'));

    // The outcome must attach to the moved file's row. Matched through replacement text, it would
    // mark the lookalike as moved and drop it from the list.
    store.apply_action_result(run_id, batch);
    const auto after = open_run_store(db_path, run_id).load_files();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].path, lookalike);
    EXPECT_EQ(after[0].action_status, FileOutcome::none);
}

} // namespace

/*
 * Checks the texts and rows that the preview and sync screens are fed, using literal inputs and no
 * files or threads. Counts or a PreviewResult go in and whole English sentences come out, so a
 * change in wording, plural or digit grouping fails here. Further tests cover how form text
 * becomes lists, how result paths become rows, and how a finished job derives its mode, log file
 * and status from its configuration.
 */
#include "folder_sync/app/models.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quillmere::folder_sync {
namespace {

struct PreviewCounts {
    // The three numbers are passed to the function in this order, and they are printed as
    // new/changed/target-only when a case fails.
    std::int64_t new_count, changed_count, target_only_count;
    const char* text;
};

TEST(PreviewStatusText, TellsWhatASyncWouldDoForEachMixOfCounts) {
    // The headline number is new plus changed, so 3 and 2 give "5 files", and a part that is zero
    // is left out of the brackets. Target-only files never enter that sum. They get a sentence of
    // their own, which adds "Shared files look aligned." when there is nothing to copy.
    const PreviewCounts cases[] = {
        {0, 0, 0, "Source and target are already in sync. Nothing to sync."},
        {0, 0, 2, "Target has 2 files that are not in source. Shared files look aligned."},
        {0, 0, 1, "Target has 1 file that is not in source. Shared files look aligned."},
        {1234, 0, 0, "1,234 files ready to sync from source to target (1,234 new)."},
        {0, 1, 0, "1 file ready to sync from source to target (1 changed)."},
        {3, 2, 1, "5 files ready to sync from source to target (3 new, 2 changed). Target has 1 file that is not in source."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preview_status_text_from_counts(c.new_count, c.changed_count, c.target_only_count), QString(c.text))
            << c.new_count << "/" << c.changed_count << "/" << c.target_only_count;
    }
}

TEST(PreviewStatusText, CountsTheListsOfAResult) {
    PreviewResult result;
    // Two source-only paths and no changed ones must read the same as the counts 2, 0, 1.
    result.source_only = {"a", "b"};
    result.target_only = {"z"};
    EXPECT_EQ(preview_status_text(result),
              "2 files ready to sync from source to target (2 new). Target has 1 file that is not in source.");
}

TEST(SyncCompletionDetail, NamesDeletedFilesOnlyWhenDeletionWasAsked) {
    EXPECT_EQ(sync_completion_detail_text(1, 0, 1, true),
              "1 file synced from source to target. 1 target-only file deleted from target.");
    // The first two numbers are added, 1000 + 2 = 1,002, while the 5 goes unmentioned because the
    // last argument is false.
    EXPECT_EQ(sync_completion_detail_text(1000, 2, 5, false), "1,002 files synced from source to target.");
    EXPECT_EQ(sync_completion_detail_text(0, 0, 3, true),
              "0 files synced from source to target. 3 target-only files deleted from target.");
}

TEST(SyncFormState, ExcludeLinesAreTrimmedAndBlankLinesDropped) {
    // The text mixes CRLF, LF, the Unicode line separator and a lone CR, and each of them has to
    // end a line. Spaces around a pattern go, and lines left empty yield no entry.
    const SyncFormState form{.exclude_patterns_text = QStringLiteral("  *.tmp \r\n\n\u2028build/\r"),
                             .exclude_files_text = QStringLiteral("\n /a/list.txt\n")};
    EXPECT_EQ(form.exclude_patterns(), QStringList({"*.tmp", "build/"}));
    EXPECT_EQ(form.exclude_files(), QStringList({"/a/list.txt"}));
    EXPECT_EQ(SyncFormState{}, SyncFormState{});
    EXPECT_EQ(SyncFormState{}.retry_batch_sizes, "3,2,1");
}

TEST(PreviewRows, KeepTheResultOrderAndCarryCloudItems) {
    PreviewResult result;
    result.source_only = {"n1", "n2"};
    result.changed = {"dir/c"};
    result.target_only = {"x"};
    result.unchanged = {"u"};
    // The cloud item is tied to its row by path: "dir/c" equals the changed path, so that row
    // alone becomes remote and gets the link.
    result.source_remote_items = {{.path = "dir/c", .item_id = "id:c", .web_view_link = QStringLiteral("https://l/c")}};

    const auto will_sync = preview_will_sync_rows(result);
    // New files come first and changed ones after them, giving n1, n2, dir/c, so index 2 is the
    // changed row.
    ASSERT_EQ(will_sync.size(), 3u);
    EXPECT_EQ(will_sync[0].display_text(), "New file: n1");
    EXPECT_EQ(will_sync[1].kind, "new");
    EXPECT_EQ(will_sync[2].display_text(), "Changed file: dir/c");
    EXPECT_TRUE(will_sync[2].is_remote());
    EXPECT_EQ(will_sync[2].web_view_link, QStringLiteral("https://l/c"));
    EXPECT_FALSE(will_sync[0].is_remote());

    const auto extra = preview_target_only_rows(result);
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(extra[0].label, "Target-only file");
    EXPECT_EQ(extra[0].kind, "extra");
    EXPECT_EQ(preview_unchanged_rows(result).at(0).kind, "unchanged");
}

TEST(SyncJobResult, ReadsModeAndOutcomeFromTheConfiguration) {
    const SyncConfig mirror(SyncConfigFields{.source = "/s", .target = "/t", .output_dir = "/o",
                                             .sync_backend = QStringLiteral("builtin"),
                                             .delete_extra_target_files = true});
    // Without a log file argument the path falls back to folder_sync.log in the output folder.
    // Exit code 1 is enough for the job not to count as succeeded.
    const auto failed = SyncJobResult::from_config(mirror, 1, std::nullopt, 3);
    EXPECT_EQ(failed.sync_mode, "mirror");
    EXPECT_EQ(failed.log_file, std::filesystem::path("/o/folder_sync.log"));
    EXPECT_EQ(failed.failure_count, 3);
    EXPECT_FALSE(failed.succeeded());
    EXPECT_EQ(failed.status_text(), "Sync finished with unresolved failures");

    const SyncConfig copy(SyncConfigFields{.source = "/s", .target = "/t", .output_dir = "/o", .dry_run = true});
    // Here a log path is given, and it wins over the output folder. The dry run turns the status
    // into "Preview complete".
    const auto done = SyncJobResult::from_config(copy, 0, std::filesystem::path("/logs/app.log"));
    EXPECT_EQ(done.sync_mode, "copy_update");
    EXPECT_EQ(done.log_file, std::filesystem::path("/logs/app.log"));
    EXPECT_EQ(done.status_text(), "Preview complete");
}

} // namespace
} // namespace quillmere::folder_sync

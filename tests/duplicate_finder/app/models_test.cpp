/*
 * Pins down the texts and derived values that the duplicate finder shows for file sizes, file
 * rows, groups and stored runs. The tests fill plain summary structs by hand and compare the text
 * built from them, so no scan or database is involved. Fields left out keep their defaults, and
 * the expected texts depend on that.
 */
#include "duplicate_finder/app/models.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace quillmere::duplicate_finder;

namespace {

TEST(DuplicateFinderSizes, FileSizeUsesBinaryStepsWithDecimalsOnlyBelowAHundred) {
    // Exact multiples show no decimal, so 1024 is "1 KB", while one byte over 5 GB gives "5.0 GB".
    // From a hundred up the value is rounded: 150000 / 1024 = 146.5 gives 146, and 1000000 / 1024
    // = 976.6 gives 977. The unit is picked before rounding, which is why 1048575 stays at "1024
    // KB". PB is the largest unit, so 2048 of them are not converted further.
    const std::vector<std::pair<std::int64_t, const char*>> sizes = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1536, "1.5 KB"}, {150000, "146 KB"}, {1000000, "977 KB"},
        {1048575, "1024 KB"}, {1048576, "1 MB"}, {5368709121, "5.0 GB"}, {1125899906842624LL * 2048, "2048 PB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(format_file_size(bytes), QString::fromLatin1(text)) << bytes;
}

TEST(DuplicateFinderTexts, FileRowSecondaryTextPrefersTheCleanupOutcome) {
    struct Case {
        std::optional<QString> last_action;
        bool keep;
        bool scan_keep;
        std::optional<QString> expected;
    };
    // A known cleanup action decides the text whatever the two keep flags say. Without one, the
    // scan's recommendation comes next, even when the file is also the selected keep. The user's
    // choice is named only where it differs from the scan's. An unknown action counts as none.
    const std::vector<Case> cases = {
        {QStringLiteral("retained_at_delete_time"), true, true, QStringLiteral("(Retained during cleanup)")},
        {QStringLiteral("delete_succeeded"), false, true, QStringLiteral("(Deleted during cleanup)")},
        {QStringLiteral("delete_failed"), false, false, QStringLiteral("(Delete failed)")},
        {QStringLiteral("cleanup_skipped"), false, false, QStringLiteral("(Cleanup skipped: selected keep is missing)")},
        {QStringLiteral("missing_at_delete_time"), true, false, QStringLiteral("(Missing at cleanup time)")},
        {std::nullopt, true, false, QStringLiteral("(Selected keep by the user)")},
        {std::nullopt, true, true, QStringLiteral("(Original recommendation from scan)")},
        {std::nullopt, false, true, QStringLiteral("(Original recommendation from scan)")},
        {std::nullopt, false, false, std::nullopt},
        {QStringLiteral("something_else"), false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The stored action text is converted first; a missing one stays empty and is not passed
        // to file_action_of().
        const DuplicateGroupRow row{.path = "/r/a", .is_selected_keep = c.keep, .is_scan_recommended_keep = c.scan_keep,
                                    .last_action = c.last_action ? file_action_of(*c.last_action) : std::nullopt};
        EXPECT_EQ(row.secondary_text(), c.expected) << c.last_action.value_or("-").toStdString() << c.keep << c.scan_keep;
    }
    // The display path is preferred, and a null one falls back to the real path.
    EXPECT_EQ((DuplicateGroupRow{.path = "/r/a", .display_path = QStringLiteral("a")}).display_name(), "a");
    EXPECT_EQ((DuplicateGroupRow{.path = "/r/a", .display_path = QString()}).display_name(), "/r/a");
    EXPECT_TRUE((DuplicateGroupRow{.provider = QStringLiteral("dropbox")}).is_remote());
}

TEST(DuplicateFinderTexts, GroupDetailAndKeepTextFollowTheCleanupState) {
    // The base case for the variants below, which copy it and change only the fields they are
    // about. 2048 bytes give the "2 KB" in each text.
    const DuplicateGroupSummary pending{.group_id = 1, .duplicate_count = 3, .reclaimable_bytes = 2048,
                                        .recommended_keep_path = std::filesystem::path("/r/a"),
                                        .recommended_keep_label = QStringLiteral("a")};
    EXPECT_EQ(pending.detail_text(), "3 duplicate files. 2 KB recoverable.");
    EXPECT_EQ(pending.selected_keep_text(), "Selected file to keep: a");
    EXPECT_EQ(pending.selected_keep_tone(), RowTone::normal);
    EXPECT_EQ(pending.title_text(), "2 KB Reclaimable");

    DuplicateGroupSummary done = pending;
    done.cleanup_state = GroupCleanupState::completed;
    EXPECT_EQ(done.detail_text(), "3 duplicate files. 2 KB recovered.");
    // Nothing is left to reclaim once the cleanup is complete, although the stored 2048 bytes
    // still supply the "2 KB recovered" text. The keep line disappears as well.
    EXPECT_EQ(done.effective_reclaimable_bytes(), 0);
    EXPECT_EQ(done.selected_keep_text(), "");

    DuplicateGroupSummary failures = pending;
    failures.cleanup_state = GroupCleanupState::completed_with_failures;
    failures.duplicate_count = 1;
    // A missing keep file replaces the usual keep text with an error that still names the file by
    // its label.
    failures.selected_keep_missing = true;
    EXPECT_EQ(failures.detail_text(), "1 duplicate file. 2 KB was recoverable. Cleanup completed with failures.");
    EXPECT_EQ(failures.selected_keep_text(), "Keep selection unavailable: a is missing. Rerun Scan for duplicates.");
    EXPECT_EQ(failures.selected_keep_tone(), RowTone::error);

    DuplicateGroupSummary unlabeled = pending;
    // The label is used first, then the path; with neither, the text is empty.
    unlabeled.recommended_keep_label.reset();
    EXPECT_EQ(unlabeled.selected_keep_text(), "Selected file to keep: /r/a");
    unlabeled.recommended_keep_path.reset();
    EXPECT_EQ(unlabeled.selected_keep_text(), "");
}

TEST(DuplicateFinderTexts, StatusTextOfAStoredRun) {
    struct Case {
        DuplicateRunSummary summary;
        const char* expected;
    };
    // The recovered amount is the total less what remains: 3072 - 2048 = 1024 gives "1 KB". It
    // doesn't go below zero, so 100 - 300 gives "0 B". Unread folders are part of the unprocessed
    // count and are taken out of the file figure: 5 unprocessed with 2 folders leaves 3 files, and
    // 3 with 3 leaves no file sentence at all. Once groups have been cleaned up, the recovered and
    // deleted figures replace the "Found" sentence.
    const std::vector<Case> cases = {
        {{}, "No duplicate groups found in this scan."},
        {{.unprocessed_count = 1200}, "No duplicate groups found. 1,200 files could not be processed."},
        {{.skipped_symlink_count = 2}, "No duplicate groups found. 2 symlinks were skipped."},
        {{.group_count = 1, .duplicate_file_count = 2, .reclaimable_bytes = 1536, .pending_group_count = 1},
         "Found 1 duplicate groups across 2 files. Potential cleanup: 1.5 KB."},
        {{.group_count = 2, .deleted_file_count = 3, .reclaimable_bytes = 4096, .completed_group_count = 2},
         "Recovered 4 KB. Deleted 3 files."},
        {{.group_count = 2, .deleted_file_count = 1, .reclaimable_bytes = 3072, .pending_group_count = 1,
          .completed_group_count = 1, .remaining_reclaimable_bytes = 2048},
         "Recovered 1 KB. Deleted 1 file. 1 group still pending."},
        {{.group_count = 5, .deleted_file_count = 0, .reclaimable_bytes = 100, .pending_group_count = 2,
          .completed_group_count = 1, .completed_with_failures_count = 2, .remaining_reclaimable_bytes = 300},
         "Recovered 0 B. Deleted 0 files. 2 groups still pending. 2 groups completed with failures."},
        // folders that could not be read are counted apart from the files of the unprocessed items
        {{.unprocessed_count = 1, .unread_folder_count = 1}, "No duplicate groups found. 1 folder could not be read."},
        {{.unprocessed_count = 5, .skipped_symlink_count = 1, .unread_folder_count = 2},
         "No duplicate groups found. 2 folders could not be read. 3 files could not be processed. 1 symlinks were "
         "skipped."},
        {{.group_count = 1, .duplicate_file_count = 2, .reclaimable_bytes = 1536, .pending_group_count = 1,
          .unprocessed_count = 1, .unread_folder_count = 1},
         "Found 1 duplicate groups across 2 files. Potential cleanup: 1.5 KB. 1 folder could not be read."},
        {{.group_count = 2, .deleted_file_count = 1, .reclaimable_bytes = 3072, .pending_group_count = 1,
          .completed_group_count = 1, .remaining_reclaimable_bytes = 2048, .unprocessed_count = 3,
          .unread_folder_count = 3},
         "Recovered 1 KB. Deleted 1 file. 1 group still pending. 3 folders could not be read."},
        {{.group_count = 2, .deleted_file_count = 3, .reclaimable_bytes = 4096, .completed_group_count = 2,
          .unprocessed_count = 1, .unread_folder_count = 1},
         "Recovered 4 KB. Deleted 3 files. 1 folder could not be read."},
    };
    for (const auto& c : cases) EXPECT_EQ(duplicate_status_text(c.summary), QString::fromLatin1(c.expected)) << c.expected;
}

} // namespace

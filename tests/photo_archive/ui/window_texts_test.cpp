/*
 * Pins the texts the window shows, by calling the functions that build them with fixed values and
 * comparing whole strings. No window, worker or library is involved, so most cases sit in plain
 * tables: an actual text, computed when the array is built, beside the expected one. The last test
 * ties a run's status to the action offered and to the two words used for it. A change of wording
 * in these functions has to be made here as well.
 */
#include "photo_archive/ui/window_texts.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quillmere::photo_archive {
namespace {

TEST(PhotoArchiveTextsTest, NumbersSizesAndDurations) {
    struct Case {
        QString actual;
        QString expected;
    };
    // Negative input is clamped to zero. Counts shorten by 1000: 1500 gives 1.5K, and 120000 gives
    // 120K with no decimal. Durations keep the zero units below the largest: 86405 is 86400 + 5
    // seconds, so 1d 0h 0m 5s. Sizes go by 1024 instead: 1572864 / 1024 / 1024 is 1.5 MB.
    const Case cases[] = {
        {compact_count(-5), QStringLiteral("0")},
        {compact_count(999), QStringLiteral("999")},
        {compact_count(1500), QStringLiteral("1.5K")},
        {compact_count(120000), QStringLiteral("120K")},
        {compact_count(2000000), QStringLiteral("2M")},
        {format_elapsed(-3), QStringLiteral("0s")},
        {format_elapsed(120), QStringLiteral("2m 0s")},
        {format_elapsed(3600), QStringLiteral("1h 0m 0s")},
        {format_elapsed(86405), QStringLiteral("1d 0h 0m 5s")},
        {heartbeat_detail(1500, 1572864, 65), QStringLiteral("1.5K files · 1.5 MB measured · 1m 5s elapsed")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(PhotoArchiveTextsTest, ArchiveProgressNamesThePhaseAndNeverDividesByZero) {
    const auto verified = archive_progress_view({.done = 3, .total = 10, .phase = quillmere::base::ProgressPhase::verified});
    EXPECT_EQ(verified.phase, QStringLiteral("Verified"));
    EXPECT_EQ(verified.detail, QStringLiteral("Verified: 3 of 10 files"));
    // With nothing set the total comes out as 1, so a bar or percentage based on it has something
    // to divide by.
    const auto bare = archive_progress_view({});
    EXPECT_EQ(bare.detail, QStringLiteral("Archiving: 0 of 1 files"));
    EXPECT_EQ(bare.total, 1);
}

TEST(PhotoArchiveTextsTest, ActivityAndDialogTexts) {
    const ArchiveRequest reclaim{.cutoff = QDate(2024, 3, 5),
                                 .destination = std::filesystem::path("/media/Archive"),
                                 .media_policy = MediaPolicy::photos_only,
                                 .edit_policy = EditPolicy::originals_only,
                                 .archive_mode = ArchiveMode::archive_and_reclaim};
    // 1200 is large enough to show the thousands separator. A failure count above zero adds the
    // clause about files that couldn't be archived, which the outcome below leaves out.
    const ArchiveOutcome failed{.run_id = 1, .archive_mode = ArchiveMode::archive_and_reclaim,
                                .verified_resource_count = 1200, .reclaimed_asset_count = 3, .failed_resource_count = 1};
    const ArchiveOutcome clean{.run_id = 1, .verified_resource_count = 2};
    struct Case {
        QString actual;
        QString expected;
    };
    // The skipped-file count picks the wording: 0 adds no sentence, 1 takes the singular, 2 the
    // plural. A missing request reads as unavailable settings or destination. The home folder is
    // shortened to ~ only on a whole path part: /home/ann is a text prefix of /home/anna/Archive,
    // yet that path stays as it is.
    const Case cases[] = {
        {plan_summary(std::nullopt), QStringLiteral("Destination and selected settings are unavailable.")},
        {work_started_text(true, reclaim),
         QStringLiteral("Started archiving your selected photos and videos. Destination: /media/Archive. Settings: photos "
                        "only; original files only; archive and reclaim storage.")},
        {preview_ready_message(0), QStringLiteral("Preview ready. Review the Overview, then inspect individual Files.")},
        {preview_ready_message(1), QStringLiteral("Preview ready. Review the Overview, then inspect individual Files. 1 "
                                                  "file was skipped. Details are in Activity.")},
        {preview_ready_message(2), QStringLiteral("Preview ready. Review the Overview, then inspect individual Files. 2 "
                                                  "files were skipped. Details are in Activity.")},
        {archive_completed_activity(failed, reclaim),
         QStringLiteral("Archive complete. 1,200 files were copied. 3 items were moved to Recently Deleted. Destination: "
                        "/media/Archive. 1 file couldn't be archived; file details follow.")},
        {archive_completed_activity(clean, std::nullopt),
         QStringLiteral("Archive complete. 2 files were copied. Photos were left unchanged. Destination: Unavailable.")},
        {archive_completion_dialog_text(failed),
         QStringLiteral("1,200 files were copied successfully. 3 items were moved from Photos to Recently Deleted. 1 "
                        "files couldn't be archived and were skipped. Details are in Activity.")},
        {preview_stopped_text(std::nullopt),
         QStringLiteral("Preview stopped before it could finish. Photos and the archive location were not changed. "
                        "Cancel the preview, then start a new one.")},
        {cutoff_label(QStringLiteral("2024-03-05")), QStringLiteral("5 Mar 2024")},
        {display_destination("/home/ann/Pictures/Archive", QStringLiteral("/home/ann")), QStringLiteral("~/Pictures/Archive")},
        {display_destination("/home/anna/Archive", QStringLiteral("/home/ann")), QStringLiteral("/home/anna/Archive")},
        {cannot_resume_text(true, false),
         QStringLiteral("This saved archive can't be resumed, so its saved progress was discarded. Existing archive "
                        "files were left unchanged.\n\nChoose an empty folder before starting a new preview.")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(PhotoArchiveTextsTest, RunStatusesDecideTheOfferAndTheWords) {
    struct Case {
        ArchiveRunState status;
        PhotoArchiveCta cta;
        const char* unfinished;
        const char* unavailable;
    };
    // A completed preview is where the two words part: the work still open is the archive, so
    // unfinished is Archive, while unavailable is Preview. The other three statuses give the same
    // word for both.
    const Case cases[] = {
        {ArchiveRunState::preview_running, PhotoArchiveCta::preview, "Preview", "Preview"},
        {ArchiveRunState::preview_failed, PhotoArchiveCta::preview, "Preview", "Preview"},
        {ArchiveRunState::preview_completed, PhotoArchiveCta::start, "Archive", "Preview"},
        {ArchiveRunState::archive_canceled, PhotoArchiveCta::start, "Archive", "Archive"},
    };
    for (const auto& c : cases) {
        // Only the status is set, so it alone tells the cases apart; the rest of the run keeps its
        // defaults.
        const ArchiveRun run{.status = c.status};
        EXPECT_EQ(cta_for_run(run), c.cta);
        EXPECT_EQ(unfinished_state_label(c.status), QLatin1String(c.unfinished));
        EXPECT_EQ(unavailable_state_label(c.status), QLatin1String(c.unavailable));
    }
}

} // namespace
} // namespace quillmere::photo_archive

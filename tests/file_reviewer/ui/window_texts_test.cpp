/*
 * Pins the exact wording, colours and icon names of the file reviewer by passing small hand-built
 * rows and records to its helpers and comparing whole results. Status strings first go through
 * outcome_of, and the outcome then drives both the row tone and the log and summary sentences. The
 * log and summary tests share one record builder. The tests create no widget and no files, so
 * paths such as /r/a.bin are plain text here.
 */
#include "file_reviewer/ui/window_texts.h"
#include "file_reviewer/ui/file_reviewer_window.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quillmere::file_reviewer::ui {
namespace {

namespace fs = std::filesystem;

// Tone is reached in two steps, status to outcome and outcome to tone, so a conflict skip and a
// file gone at action time both end as warning. Selection then overrides the tone: an error row
// turns from #b42318 to white.
TEST(RowLooks, ToneAndIconFollowTheOutcomeAndCategory) {
    // Move_Succeeded is in mixed case on purpose: letter case in a status must not change its
    // tone.
    const std::vector<std::pair<QString, RowTone>> tones{
        {"copy_succeeded", RowTone::success},   {"Move_Succeeded", RowTone::success},
        {"delete_failed", RowTone::error},      {"skipped_conflict", RowTone::warning},
        {"missing_at_action_time", RowTone::warning}, {"none", RowTone::normal}};
    for (const auto& [status, tone] : tones) EXPECT_EQ(row_tone(outcome_of(status)), tone) << status.toStdString();
    // Unselected normal is the one row here whose two colours differ, so it is the row that would
    // reveal a swapped pair.
    const struct {
        RowTone tone;
        bool selected;
        ToneColors colors;
    } colors[] = {
        {RowTone::success, false, {"#17633a", "#17633a"}}, {RowTone::error, false, {"#b42318", "#b42318"}},
        {RowTone::warning, false, {"#b54708", "#b54708"}}, {RowTone::normal, false, {"#344054", "#667085"}},
        {RowTone::error, true, {"#ffffff", "#ffffff"}},
    };
    for (const auto& c : colors) {
        EXPECT_EQ(tone_colors(c.tone, c.selected), c.colors) << static_cast<int>(c.tone) << c.selected;
    }

    // Disk Image and Installer share the icon name and differ in colour alone, so the whole spec
    // is compared.
    const std::vector<std::pair<QString, IconSpec>> icons{
        {"Video", {"video", "#175cd3"}},         {"audio", {"play", "#7a5af8"}},
        {"TXT files", {"file-text", "#667085"}}, {"Other files", {"file-text", "#667085"}},
        {"Disk Image", {"file", "#344054"}},     {"Installer", {"file", "#667085"}},
    };
    for (const auto& [category, icon] : icons) EXPECT_EQ(category_icon_spec(category), icon) << category.toStdString();
    EXPECT_EQ(category_icon_spec("Video", true).color, "#ffffff");
}

// Local rows do not count towards the label: dropbox plus local still gives Dropbox, while two
// different remote providers fall back to Cloud Storage.
TEST(ProviderLabel, NamesTheProviderOnlyWhenAllRemoteRowsShareIt) {
    const auto row = [](const char* provider) {
        FileReviewerFileRow r;
        r.provider = provider;
        return r;
    };
    EXPECT_EQ(provider_label({row("dropbox"), row("local")}), "Dropbox");
    EXPECT_EQ(provider_label({row("google_drive")}), "Google Drive");
    EXPECT_EQ(provider_label({row("dropbox"), row("google_drive")}), "Cloud Storage");
}

// Leaves destination_path unset when no destination is given, as for deletes and skips. The
// outcome goes through outcome_of, so the tests use the same status strings as the row tones.
FileActionRecord record(const char* source, const char* outcome, const char* note, const char* destination = nullptr) {
    FileActionRecord r{.source_path = source, .outcome = outcome_of(QString::fromLatin1(outcome)), .note = note};
    if (destination != nullptr) r.destination_path = fs::path(destination);
    return r;
}

// The note is reshaped to fit its sentence. A plain "Deleted" adds nothing, a longer note is
// appended, a skip reason continues after the colon in lower case, and "Action failed:" shrinks to
// "Failed:" while "Delete failed: busy" stays whole.
TEST(ActionLog, OneLinePerOutcome) {
    const std::vector<std::pair<FileActionRecord, QString>> cases{
        {record("/r/a.bin", "delete_succeeded", "Deleted"), "Deleted /r/a.bin successfully."},
        {record("/r/a.bin", "delete_succeeded", "Deleted permanently after Trash was unavailable."),
         "Deleted /r/a.bin successfully. Deleted permanently after Trash was unavailable."},
        {record("/r/a.bin", "move_succeeded", "Moved", "/d/a.bin"), "Moved /r/a.bin to /d/a.bin successfully."},
        {record("/r/a.bin", "copy_succeeded", "Copied", "/d/a.bin"), "Copied /r/a.bin to /d/a.bin successfully."},
        {record("/r/a.bin", "skipped_conflict", "Destination already exists."),
         "Skipped /r/a.bin: destination already exists."},
        {record("/r/a.bin", "missing_at_action_time", "File was already missing."),
         "Skipped /r/a.bin: file was already missing."},
        {record("/r/a.bin", "copy_failed", "Action failed: Copied file verification failed."),
         "Failed to copy /r/a.bin: Failed: Copied file verification failed."},
        {record("/r/a.bin", "delete_failed", "Delete failed: busy"), "Failed to delete /r/a.bin: Delete failed: busy"},
    };
    for (const auto& [r, line] : cases) EXPECT_EQ(action_record_log_message(r), line) << line.toStdString();
}

TEST(ActionLog, StartLinesNameTheCountOrTheFile) {
    const std::vector<FileReviewFileRecord> one{{.paths = RecordPaths("/r/a.bin", "a.bin")}};
    // The records are 1200 copies of one path: the line counts records, not distinct paths, and
    // four digits are needed to show the thousands separator.
    const std::vector<FileReviewFileRecord> many(1200, FileReviewFileRecord{.paths = RecordPaths("/r/a.bin", "a.bin")});
    const fs::path dest = "/d";
    EXPECT_EQ(action_started_log_message(FileAction::copy, one, dest), QStringLiteral("Copying /r/a.bin to /d..."));
    EXPECT_EQ(action_started_log_message(FileAction::move, many, dest), QStringLiteral("Moving 1,200 files to /d..."));
    EXPECT_EQ(action_started_log_message(FileAction::delete_files, many, std::nullopt), QStringLiteral("Deleting 1,200 files..."));
    // Deleting a single file yields no start line at all, unlike copying a single file, which
    // names it.
    EXPECT_EQ(action_started_log_message(FileAction::delete_files, one, std::nullopt), std::nullopt);
}

TEST(ActionSummary, CountsAndNamesFailuresAndSkipsWithOneFinalPeriod) {
    FileActionBatchResult result{.action_label = "Copy only"};
    result.records = {record("/r/a.bin", "copy_succeeded", "Copied"),
                      record("/r/b.bin", "skipped_conflict", "Destination already exists."),
                      record("/r/c.bin", "copy_failed", "Action failed: Copied file verification failed."),
                      record("/r/d.bin", "missing_at_action_time", ""),
                      record("/r/e.bin", "skipped_conflict", "Destination already exists.")};
    const ActionBatchSummary summary = summarize_action_batch(result);
    EXPECT_EQ(summary.succeeded, 1);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.skipped, 3);
    EXPECT_EQ(summary.detail,
              "Succeeded: 1. Failed: 1. Skipped: 3. Failures: c.bin: Failed: Copied file verification "
              "failed. Skipped: b.bin: Skipped: Destination already exists.; d.bin: Missing at action "
              "time.");

    FileActionBatchResult deleted{.action_label = "Delete selected"};
    deleted.records = {record("/r/a.bin", "delete_succeeded", "Deleted"),
                       record("/r/b.bin", "delete_succeeded", "Deleted permanently after Trash was unavailable.")};
    // A permanent delete still counts as a success, so the total is 2, but b.bin is named because
    // it cannot be fetched back from the trash.
    EXPECT_EQ(summarize_action_batch(deleted).detail,
              "Succeeded: 2. Failed: 0. Skipped: 0. Deleted permanently (the trash refused them): b.bin.");
}

// The paragraph tag makes Qt read the tooltip as rich text, so the content has to be escaped first
// or a file name holding <b> would be formatted. The pre-wrap style keeps line breaks and runs of
// spaces.
TEST(PlainTooltip, ShowsMarkupLiterally) {
    EXPECT_EQ(plain_tooltip("<b>x</b> & y"), "<p style=\"white-space:pre-wrap\">&lt;b&gt;x&lt;/b&gt; &amp; y</p>");
}

} // namespace
} // namespace quillmere::file_reviewer::ui

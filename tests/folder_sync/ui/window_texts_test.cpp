/*
 * Pins down what the window decides and says without opening one: whether a preview still fits a
 * request, whether a sync has anything to do, how the confirmation, tooltip and preview prompts
 * read, and which activity lines are shown. The tests pass plain values and share no state. Those
 * with many inputs run through a table, and the failure message carries values of the case to help
 * find its row.
 */
#include "folder_sync/ui/window_texts.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace quillmere::folder_sync::ui {
namespace {

// Tests change the plain fields first and convert last, so each variant goes through the
// SyncConfig constructor.
SyncConfig config(const SyncConfigFields& fields) {
    return SyncConfig(fields);
}

// A common starting point that tests vary by a field or two; fields not named here keep their
// defaults.
SyncConfigFields local_fields() {
    return {.source = "/data/source", .target = "/data/target", .output_dir = "/data/out", .sync_backend = "builtin"};
}

// A preview stays valid when only the mode changes, since the same counts can be read for either
// mode. A change of folder, default excludes or patterns makes it outdated.
TEST(PreviewMatchTest, OnlyFoldersAndFiltersCount) {
    struct Case {
        const char* name;
        std::function<void(SyncConfigFields&)> change;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"same request", [](SyncConfigFields&) {}, true},
        {"mode switched", [](SyncConfigFields& f) { f.delete_extra_target_files = true; }, true},
        {"other source", [](SyncConfigFields& f) { f.source = "/data/other"; }, false},
        {"other target", [](SyncConfigFields& f) { f.target = "/data/other"; }, false},
        {"default excludes off", [](SyncConfigFields& f) { f.default_excludes = false; }, false},
        {"a pattern more", [](SyncConfigFields& f) { f.exclude_patterns = {"*.log", "*.tmp"}; }, false},
        {"patterns reordered", [](SyncConfigFields& f) { f.exclude_patterns = {"cache/", "*.log"}; }, false},
    };
    SyncConfigFields base = local_fields();
    // Two patterns, so that order can be tested: the last case holds the same pair reversed and
    // still must not match.
    base.exclude_patterns = {"*.log", "cache/"};
    const SyncConfig previewed = config(base);
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        SyncConfigFields requested = base;
        c.change(requested);
        EXPECT_EQ(preview_matches(previewed, config(requested)), c.matches) << c.name;
    }
}

// Source-only or changed files are work in both modes, target-only files just in mirror mode.
// Three target-only files therefore leave nothing to do for a copy, but give a mirror three
// deletions.
TEST(NothingToSyncTest, MirrorCountsTargetOnlyFiles) {
    struct Case {
        PreviewCounts counts;
        bool mirror;
        bool nothing;
    };
    const std::vector<Case> cases = {
        {{.unchanged_count = 4}, false, true},
        {{.unchanged_count = 4}, true, true},
        {{.target_only_count = 3}, false, true},
        {{.target_only_count = 3}, true, false},
        {{.source_only_count = 1}, false, false},
        {{.changed_count = 1}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nothing_to_sync(c.counts, c.mirror), c.nothing)
            << c.counts.source_only_count << "/" << c.counts.changed_count << "/" << c.counts.target_only_count
            << " mirror=" << c.mirror;
    }
}

TEST(ConfirmSyncContentTest, RowsFollowTheModeAndGroupDigits) {
    const PreviewCounts counts{.source_only_count = 1234, .changed_count = 0, .target_only_count = 3, .unchanged_count = 5678};
    SyncConfigFields fields = local_fields();
    const ConfirmSyncContent copy = confirm_sync_content({.config = config(fields)}, counts);
    // Both contents come from the same fields and counts, so the mode alone accounts for their
    // differences.
    fields.delete_extra_target_files = true;
    const ConfirmSyncContent mirror = confirm_sync_content({.config = config(fields)}, counts);

    using Rows = std::vector<std::pair<QString, QString>>;
    // The whole list is compared, which fixes the order of the rows too. 1234 source-only and 0
    // changed files give "1,234" to sync.
    EXPECT_EQ(copy.rows, (Rows{{"Source", "/data/source"},
                              {"Target", "/data/target"},
                              {"Mode", "Copy / Update only"},
                              {"Files to sync", "1,234"},
                              {"Target cleanup", "Target-only files will not be deleted"},
                              {"Unchanged files", "5,678"}}));
    // Index 2 is the mode and index 4 the target cleanup, in the order checked above; a row added
    // before them shifts these numbers.
    EXPECT_EQ(mirror.rows[2].second, "Mirror source to target");
    EXPECT_EQ(mirror.rows[4].second, "Target-only files to delete: 3");
    EXPECT_EQ(copy.summary, "Review the current preview summary before continuing");
    EXPECT_TRUE(mirror.summary.contains("Target-only files will be deleted"));
}

TEST(ModeTextsTest, TheSyncTooltipSaysWhetherFilesAreDeleted) {
    EXPECT_TRUE(sync_button_tooltip(false).contains("not deleted"));
    EXPECT_TRUE(sync_button_tooltip(true).contains("delete target-only files"));
    // Guards against a mirror tooltip that still carries the promise of copy mode.
    EXPECT_FALSE(sync_button_tooltip(true).contains("not deleted"));
}

TEST(PreviewRequiredTextTest, NamesTheMissingOrOutdatedPreview) {
    EXPECT_EQ(preview_required_text(false).title, "Run Preview before Sync");
    EXPECT_EQ(preview_required_text(true).title, "Run Preview Again before Sync");
    // The leading line break is part of the check: the advice has to start on a line of its own.
    EXPECT_TRUE(preview_required_text(true).summary.contains("\nRun Preview again"));
}

TEST(ActivityLogLevelTest, PackagedBuildsShowUserLinesOnly) {
    struct Case {
        const char* channel;
        std::optional<QString> variable;
        const char* level;
    };
    // The variable counts in "dev" but not in "prod", where "debug" still gives "user". Blank text
    // is treated like an unset variable, and " DEBUG\n" is trimmed and lowercased to "debug".
    const std::vector<Case> cases = {
        {"prod", QStringLiteral("debug"), "user"},
        {"dev", std::nullopt, "user"},
        {"dev", QStringLiteral("   "), "user"},
        {"dev", QStringLiteral(" DEBUG\n"), "debug"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(activity_log_level(QString::fromLatin1(c.channel), c.variable), c.level) << c.channel;
    }
    const base::ActivityLine diagnostic{.message = "run log", .level = "debug", .audience = "diagnostic"};
    // Level and audience are left at their defaults, which must make a line visible at the "user"
    // level.
    const base::ActivityLine user{.message = "Copied a.txt"};
    EXPECT_TRUE(activity_line_shown(user, "user"));
    EXPECT_FALSE(activity_line_shown(diagnostic, "user"));
    EXPECT_TRUE(activity_line_shown(diagnostic, "debug"));
}

TEST(StartupLinesTest, OnlyDevelopmentBuildsSayTheirMode) {
    EXPECT_EQ(startup_lines("prod"), QStringList{"Configuration loaded"});
    // The mode line comes first, before the configuration is reported as loaded.
    EXPECT_EQ(startup_lines("dev"), (QStringList{"Opening the app in development mode.", "Configuration loaded"}));
    EXPECT_EQ(opening_mode_line("staging"), "Opening the app in staging mode.");
}

} // namespace
} // namespace quillmere::folder_sync::ui

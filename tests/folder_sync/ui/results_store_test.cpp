/*
 * Checks what can be read back from the run database: counts, rows, form and identity through
 * FolderSyncRepository, and the text of the archive report. Runs come from the real preview
 * worker, or straight from FolderSyncRunStore where a test needs a run in a given state. A report
 * is rendered from a database path and an identity loaded earlier, and one test turns on that
 * identity no longer matching what the database holds under the same id.
 */
#include "results_fixture.h"

#include "base/paths.h"
#include "folder_sync/app/report_archive.h"
#include "folder_sync/app/results_repository.h"

#include "base/sqlite.h"
#include "folder_sync/engine/run/run_store.h"
#include "support/error_capture.h"

#include <gtest/gtest.h>

namespace quillmere::folder_sync::testing {
namespace {

using quillmere::testing::error_what;

// Keeps the order of the rows, so the comparisons below check sorting as well as content.
QStringList paths_of(const QList<PreviewFileRow>& rows) {
    QStringList paths;
    for (const auto& row : rows) paths.append(row.posix_path());
    return paths;
}

TEST_F(ResultsTest, RepositoryReadsCountsRowsAndFormOfARealPreview) {
    write_one_of_each_kind();
    write(source_dir() / "sub" / "e.txt", "new too");
    const FolderSyncPreviewSession preview = run_preview(true);
    const FolderSyncRepository repository(preview.session.database_path, preview.session.run_id);

    // The source holds a, b, c and sub/e, which makes 4, and the target holds b, c and d, which
    // makes 3. The 2 new, 1 changed and 1 unchanged files add up to the 4 of the source; d.txt is
    // counted for the target alone.
    EXPECT_EQ(repository.load_preview_counts(),
              (FolderSyncPreviewCounts{.total_source_files = 4, .total_target_files = 3, .source_only_count = 2,
                                       .changed_count = 1, .target_only_count = 1, .unchanged_count = 1}));

    struct Case {
        const char* category;
        QStringList paths;
        const char* label;
        const char* kind;
    };
    // A category and the kind on its rows can be different words: source_only rows have kind "new"
    // and target_only rows have kind "extra".
    const Case cases[] = {
        {"source_only", {"a.txt", "sub/e.txt"}, "New file", "new"},
        {"changed", {"b.txt"}, "Changed file", "changed"},
        {"target_only", {"d.txt"}, "Target-only file", "extra"},
        {"unchanged", {"c.txt"}, "Unchanged file", "unchanged"},
    };
    for (const Case& c : cases) {
        const auto rows = repository.load_preview_rows(QString::fromLatin1(c.category), 100);
        EXPECT_EQ(paths_of(rows), c.paths) << c.category;
        for (const auto& row : rows) {
            EXPECT_EQ(row.label, QLatin1String(c.label)) << c.category;
            EXPECT_EQ(row.kind, QLatin1String(c.kind)) << c.category;
            EXPECT_FALSE(row.is_remote()) << "local rows carry no cloud item";
            EXPECT_EQ(row.web_view_link, std::nullopt);
        }
    }
    // With limit and offset both 1, a.txt is skipped and one row follows.
    EXPECT_EQ(paths_of(repository.load_preview_rows(QStringLiteral("source_only"), 1, 1)), QStringList{"sub/e.txt"});

    // Rows to sync are numbered from 0 across two categories, new files before changed ones: 0 and
    // 1 are a.txt and sub/e.txt, 2 is b.txt. Sorting by path alone would put b.txt ahead of
    // sub/e.txt.
    const FolderSyncStoredPreview whole = repository.load_preview();
    QList<PreviewFileRow> will_sync;
    for (std::int64_t i = 0; i < whole.will_sync_count(); ++i) will_sync.append(whole.will_sync_row(i));
    EXPECT_EQ(paths_of(will_sync), (QStringList{"a.txt", "sub/e.txt", "b.txt"}));
    EXPECT_EQ(will_sync[2], repository.load_preview_rows(QStringLiteral("changed"), 1)[0]) << "the same rows either way";
    EXPECT_EQ(whole.counts, repository.load_preview_counts());
    EXPECT_EQ(whole.identity.run_id, preview.session.run_id);
    EXPECT_EQ(whole.identity.source_reference, base::to_qstring(source_dir()));

    const FolderSyncRunFormSnapshot form = repository.load_form_snapshot();
    EXPECT_EQ(form.source_reference, base::to_qstring(source_dir()));
    EXPECT_EQ(form.target_reference, base::to_qstring(target_dir()));
    EXPECT_TRUE(form.default_excludes);
    // True because this preview was run with mirror on; the default of run_preview is off.
    EXPECT_TRUE(form.delete_extra_target_files);
}

TEST_F(ResultsTest, RepositoryRefusesMissingRunsAndUnknownCategories) {
    write_one_of_each_kind();
    const FolderSyncPreviewSession preview = run_preview();
    // Building a repository for a run that is not there does not throw. The error comes with the
    // first read, so each read is captured separately, and the form's message says run where the
    // others say preview run.
    const FolderSyncRepository missing(preview.session.database_path, 99);
    EXPECT_EQ(error_what<FolderSyncRepositoryError>([&] { missing.load_preview_counts(); }),
              "Folder Sync preview run not found: 99");
    EXPECT_EQ(error_what<FolderSyncRepositoryError>([&] { missing.load_form_snapshot(); }),
              "Folder Sync run not found: 99");
    EXPECT_EQ(error_what<FolderSyncRepositoryError>([&] { missing.load_preview(); }),
              "Folder Sync preview run not found: 99");
    const FolderSyncRepository repository(preview.session.database_path, preview.session.run_id);
    // The run itself exists here, so the error is about the category alone: an unknown one is
    // refused and not answered with an empty list.
    EXPECT_EQ(error_what<FolderSyncRepositoryError>([&] { repository.load_preview_rows(QStringLiteral("deleted"), 10); }),
              "Unsupported Folder Sync preview category: deleted");

    // SQLite by default creates a database file that is missing when it opens one. A store that is
    // absent has to read like an absent run and leave no file behind.
    const FolderSyncRepository no_store(root_.path() / "nowhere.sqlite", 1);
    EXPECT_EQ(error_what<FolderSyncRepositoryError>([&] { no_store.load_form_snapshot(); }), "Folder Sync run not found: 1");
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "nowhere.sqlite")) << "reading must not create a store";
}

TEST_F(ResultsTest, ReportListsHeaderAndEntriesByCategoryThenPath) {
    write(source_dir() / "a.txt", "new");
    write(source_dir() / "b.txt", "changed", 1'700'000'100);
    write(target_dir() / "b.txt", "old");
    const FolderSyncPreviewSession preview = run_preview();
    const auto identity = FolderSyncRepository(preview.session.database_path, preview.session.run_id).load_identity();

    const QString source = base::to_qstring(source_dir());
    const QString target = base::to_qstring(target_dir());
    // Items are ordered by category name first, so changed comes before source_only and b.txt
    // before a.txt. Both paths go into one arg call, which fills them in a single pass, so a
    // percent sign in a path is not taken for a marker.
    EXPECT_EQ(render_folder_sync_report(preview.session.database_path, identity),
              QStringLiteral("Quillmere Folder Sync Archive Report\n"
                             "Source: %1\n"
                             "Target: %2\n"
                             "Mirror target extras: no\n"
                             "Source files: 2\n"
                             "Target files: 1\n"
                             "New files: 1\n"
                             "Changed files: 1\n"
                             "Target-only files: 0\n"
                             "Unchanged files: 0\n"
                             "\n"
                             "Items:\n"
                             "changed: b.txt\n"
                             "source_only: a.txt\n")
                  .arg(source, target));
}

TEST_F(ResultsTest, ReportKeepsEachNameOnItsLine) {
    // File names may contain line breaks on some systems. Written out as it is, this one would add
    // a report line that reads like an entry of its own.
    write(source_dir() / "two\nsource_only: forged.txt", "new");
    write(source_dir() / "cr\rname.txt", "new");
    const FolderSyncPreviewSession preview = run_preview();
    const auto identity = FolderSyncRepository(preview.session.database_path, preview.session.run_id).load_identity();
    const auto report = render_folder_sync_report(preview.session.database_path, identity);
    ASSERT_TRUE(report);
    // Each break is written as a backslash and a letter, so two files give two lines, with cr
    // sorted before two.
    EXPECT_TRUE(report->endsWith(QStringLiteral("Items:\n"
                                                "source_only: cr\\rname.txt\n"
                                                "source_only: two\\nsource_only: forged.txt\n")))
        << report->toStdString();
}

TEST_F(ResultsTest, ReportNeverDescribesAnotherRunUnderTheSameId) {
    write_one_of_each_kind();
    const FolderSyncPreviewSession first = run_preview();
    const auto identity = FolderSyncRepository(first.session.database_path, first.session.run_id).load_identity();
    // Shows that the identity does render at first, so the nullopt results below come from the run
    // having been replaced.
    ASSERT_TRUE(render_folder_sync_report(first.session.database_path, identity).has_value());

    // A new preview empties the tables, so its run takes the same id while it runs and after it ends.
    const FolderSyncRunStore store(db_path());
    const auto other_target = root_.path() / "other";
    std::filesystem::create_directories(other_target);
    SyncFormState form = local_form();
    form.target = base::to_qstring(other_target);
    // The new run has another target folder, so it differs from the first in more than its state.
    const std::int64_t running = store.start_preview_run(request(form, true).config);
    ASSERT_EQ(running, first.session.run_id) << "the fault needs a reused id";
    EXPECT_EQ(render_folder_sync_report(db_path(), identity), std::nullopt) << "a running preview under that id";

    // Once the run is complete, being unfinished is no longer a reason to refuse it; what remains
    // is that the identity belongs to the earlier run.
    store.complete_preview_run(running, PreviewResult{.total_source_files = 3, .source_only = {"a.txt"}});
    EXPECT_EQ(render_folder_sync_report(db_path(), identity), std::nullopt) << "a later completed preview";

    const auto later = FolderSyncRepository(db_path(), running).load_identity();
    EXPECT_TRUE(render_folder_sync_report(db_path(), later)->endsWith(QStringLiteral("Items:\nsource_only: a.txt\n")));

    // A database that is missing gives no report instead of an exception.
    EXPECT_EQ(render_folder_sync_report(root_.path() / "missing.sqlite", later), std::nullopt);
}

TEST_F(ResultsTest, ReportOfAMirrorPreviewSaysSoAndWritesNumbersPlainly) {
    const FolderSyncRunStore store(db_path());
    const std::int64_t run = store.start_preview_run(request(local_form(true), true).config);
    // More than 999 files are needed here: with a group separator the count would read 1,234 and
    // not the plain 1234 expected below.
    PathList many;
    for (int i = 0; i < 1234; ++i) many.push_back("f" + std::to_string(10000 + i) + ".txt");
    store.complete_preview_run(run, PreviewResult{.total_source_files = 1234, .source_only = many});
    const auto report = render_folder_sync_report(db_path(), FolderSyncRepository(db_path(), run).load_identity());
    ASSERT_TRUE(report);
    const QStringList lines = report->split(QLatin1Char('\n'));
    EXPECT_EQ(lines[3], QStringLiteral("Mirror target extras: yes"));
    EXPECT_EQ(lines[4], QStringLiteral("Source files: 1234"));
    EXPECT_EQ(lines[6], QStringLiteral("New files: 1234"));
    // Twelve lines run from the title to "Items:", the blank one included. 1234 entries follow,
    // and split adds one empty piece after the last line break, 1247 in all.
    EXPECT_EQ(lines.size(), 12 + 1234 + 1);
}

} // namespace
} // namespace quillmere::folder_sync::testing

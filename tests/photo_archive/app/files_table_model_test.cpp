/*
 * Checks the preview table's rows at three levels: the set that filters and orders them, the Qt
 * model that hands them out in batches, and the review read back from a stored run. The set is
 * compared with plain filtering followed by sorting, which serves as the reference. The model
 * tests share a fixture that builds a const row set and gives it to the model, which answers from
 * it until set_rows or clear is called. The review test first stores a run, then compares one
 * combined load with the separate loaders.
 */
#include "photo_archive/app/files_table_model.h"
#include "photo_archive/app/run_review.h"

#include "overview_resources.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere::photo_archive {
namespace {

using testing::files;
using testing::Kind;
using Row = PhotoArchivePreviewRow;

// Joins the name and the item id, so that two rows with equal names from different items still
// compare as different.
std::vector<QString> keys(const std::vector<Row>& rows) {
    std::vector<QString> out;
    for (const auto& row : rows) out.push_back(row.filename + QLatin1Char('/') + row.asset_id);
    return out;
}

// Rows of every kind, with equal names, equal times and a missing time, so that orders and ties show.
std::vector<Row> mixed_rows() {
    auto rows = preview_rows(files({
        {"L", "live.HEIC", Kind::live_image, true, 1, 1686830400.0},
        {"L", "live.MOV", Kind::live_motion, true, 1, 1686830400.0},
        {"R", "pair.CR2", Kind::raw, true, 1, 1686830460.0},
        {"R", "pair.JPG", Kind::photo, true, 1, 1686830460.0},
        {"R", "pair_e.JPG", Kind::photo_edit, true, 1, 1686830460.0},
        {"V", "clip.MOV", Kind::video, true, 1, std::nullopt},
        {"B", "Same.JPG", Kind::photo, true, 1, 1686830520.0},
        {"A", "same.jpg", Kind::photo, true, 1, 1686830520.0},
        {"X", "left_out.JPG", Kind::photo, false, 1, 1686830580.0},
        {"P", "photo.JPG", Kind::photo, true, 1, 1600000000.0},
    }));
    return rows;
}

TEST(PreviewRowSetTest, EachFilterAndOrderShowsWhatFilteringThenSortingGives) {
    const std::vector<Row> rows = mixed_rows();
    const PreviewRowSet set(rows);
    const std::vector<PreviewSortOrder> orders = {
        {.column = kCapturedColumn, .captured_descending = true},
        {.column = kCapturedColumn, .captured_descending = false},
        {.column = kFileNameColumn, .filename_ascending = true},
        {.column = kFileNameColumn, .filename_ascending = false},
    };
    // The set returns positions into its own rows(), so each is looked up there before the
    // comparison. Comparing whole sequences of keys also checks how ties fall, such as Same.JPG of
    // B and same.jpg of A, which share one capture time.
    for (const QString& filter : kPreviewFilterNames) {
        for (const PreviewSortOrder& order : orders) {
            auto expected = filtered_preview_rows(rows, filter);
            sort_preview_rows(expected, order);
            std::vector<Row> shown;
            for (const auto position : set.shown(filter, order)) shown.push_back(set.rows()[position]);
            EXPECT_EQ(keys(shown), keys(expected)) << filter.toStdString() << " column " << order.column
                                                   << (order.column == kFileNameColumn ? order.filename_ascending
                                                                                       : order.captured_descending);
        }
    }
    // A filter name the set doesn't know shows nothing, rather than falling back to all files.
    EXPECT_TRUE(set.shown(QStringLiteral("Screenshots"), {}).empty());
}

class PreviewModelTest : public ::testing::Test {
protected:
    // Makes `count` photos one minute apart, so a higher number means a newer file: for 250,
    // IMG_1249.JPG is the newest. The names are all in place before the first c_str() is taken,
    // because a later push_back could move the strings and leave the earlier pointers dangling.
    static std::shared_ptr<const PreviewRowSet> photos(int count) {
        std::vector<testing::FileSpec> specs;
        names.clear();
        for (int i = 0; i < count; ++i) names.push_back("IMG_" + std::to_string(1000 + i) + ".JPG");
        for (int i = 0; i < count; ++i) {
            specs.push_back({.asset = names[i].c_str(), .name = names[i].c_str(), .created = 1686830400.0 + 60 * i});
        }
        return std::make_shared<const PreviewRowSet>(preview_rows(files(specs)));
    }
    // A row that isn't loaded has no valid index; its data is an invalid QVariant, which reads as
    // an empty string here.
    QString cell(int row, int column) const { return model.index(row, column).data().toString(); }

    // Static because photos() is; each call refills it, which ends the life of pointers taken in
    // the call before.
    static inline std::vector<std::string> names;
    PhotoArchivePreviewModel model;
};

TEST_F(PreviewModelTest, RowsArriveAHundredAtATimeAndAFilterOrOrderStartsAgainAtTheFirst) {
    model.set_rows(photos(250));
    // rowCount() covers the loaded rows only, while shown_count() covers all that pass the filter:
    // 100 against 250.
    EXPECT_EQ(model.rowCount(), 100);
    EXPECT_EQ(model.shown_count(), 250u);
    EXPECT_EQ(cell(0, kFileNameColumn), "IMG_1249.JPG");  // newest first

    std::vector<int> loaded;
    // Fetches as a scrolling view would. From 100 rows, the first fetch gives 200 and the second
    // adds only the 50 left.
    while (model.canFetchMore({})) {
        model.fetchMore({});
        loaded.push_back(model.rowCount());
    }
    EXPECT_EQ(loaded, (std::vector<int>{200, 250}));
    EXPECT_EQ(cell(249, kFileNameColumn), "IMG_1000.JPG");
    // A fetch with nothing left must leave the count as it is.
    model.fetchMore({});
    EXPECT_EQ(model.rowCount(), 250);

    // The model had loaded all 250 rows; a new order drops back to the first hundred, now
    // beginning with the lowest name.
    model.set_order({.column = kFileNameColumn, .filename_ascending = true});
    EXPECT_EQ(model.rowCount(), 100);
    EXPECT_EQ(cell(0, kFileNameColumn), "IMG_1000.JPG");
    model.set_filter(QStringLiteral("Videos"));
    // The set holds only photos, so this filter leaves nothing to show or fetch. has_any_rows()
    // stays true because it looks at the run and not at the filter, which tells an empty filter
    // from an empty run.
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.canFetchMore({}));
    EXPECT_TRUE(model.has_any_rows());
    // A new run starts from the defaults.
    model.set_rows(photos(3));
    // The Videos filter and the file name order set above must both be gone, or the three new
    // photos would be hidden.
    EXPECT_EQ(model.filter_name(), kAllFilesFilter);
    EXPECT_EQ(model.order(), PreviewSortOrder{});
    EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(PreviewModelTest, CellsCarryTheTableTextsAndTheItemToOpen) {
    model.set_rows(std::make_shared<const PreviewRowSet>(
        preview_rows(files({{"VID", "VID_0003.MOV", Kind::video, true, 7, 1686830520.0}}))));
    ASSERT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "File Name");
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "Captured");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    // The capture time is 120 seconds after 12:00 UTC, hence 12:02; a size of 7 stays in bytes.
    EXPECT_EQ((std::vector<QString>{cell(0, 0), cell(0, 1), cell(0, 2), cell(0, 3)}),
              (std::vector<QString>{"VID_0003.MOV", "7 B", "Video", "2023-06-15 12:02"}));
    EXPECT_EQ(model.index(0, 0).data(PhotoArchivePreviewModel::kAssetIdRole).toString(), "VID");
    EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString(), "Double-click to open this source item in Apple Photos");
    // The hint about opening belongs to the file name cell; the kind cell gives no tooltip at all.
    EXPECT_FALSE(model.index(0, 2).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(model.index(0, 3).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    // Only row 0 exists, so row 1 has no data.
    EXPECT_FALSE(model.index(1, 0).data().isValid());
}

TEST_F(PreviewModelTest, WithoutARunFiltersAndOrdersChangeNothing) {
    // With no rows set, both calls are ignored rather than remembered, so the getters still report
    // the defaults.
    model.set_filter(QStringLiteral("Videos"));
    model.set_order({.column = kFileNameColumn});
    EXPECT_EQ(model.filter_name(), kAllFilesFilter);
    EXPECT_EQ(model.order(), PreviewSortOrder{});
    EXPECT_FALSE(model.has_run());
    EXPECT_EQ(model.rowCount(), 0);

    model.set_rows(photos(2));
    // Clearing after a real run must return the model to the state it had before one.
    model.clear();
    EXPECT_FALSE(model.has_run());
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.shown_count(), 0u);
}

TEST(RunReviewTest, OneReadGivesTheRowsTheCompositionAndTheSummary) {
    quillmere::testing::TempDataHome home;
    quillmere::testing::TempDir dest;
    const auto db = home.data_dir() / "app_state.sqlite";
    // One file is left out and one has no known size, so the composition has to cope with both.
    const auto candidates = files({
        {"A", "IMG_1.JPG", Kind::photo, true, 1500},
        {"A", "IMG_1_e.JPG", Kind::photo_edit, false, 700},
        {"B", "IMG_2.HEIC", Kind::live_image, true, 2000},
        {"B", "IMG_2.MOV", Kind::live_motion, true, std::nullopt},
    });
    const auto run = testing::stored_run(db, dest.path(), candidates);

    const PhotoArchiveRunReview rebuilt = load_run_review(db, run);
    EXPECT_EQ(rebuilt.run_id, run);
    EXPECT_EQ(rebuilt.preview, load_completed_preview(db, run));
    EXPECT_EQ(rebuilt.composition, build_preview_composition(candidates));
    // Stops the test here if there are no rows, since the next check dereferences the pointer.
    ASSERT_TRUE(rebuilt.rows);
    EXPECT_EQ(rebuilt.rows->rows(), load_preview_rows(db, run));

    // A preview that just completed keeps its own summary.
    const ArchivePreview given{.run_id = run, .resource_count = 99};
    EXPECT_EQ(load_run_review(db, run, given).preview, given);

    // The last argument is asked whether to stop; answering true at once ends the load with an
    // exception instead of a partial review.
    EXPECT_THROW(load_run_review(db, run, std::nullopt, [] { return true; }), ArchiveCancelled);
    EXPECT_ANY_THROW(load_run_review(dest.write("not-a-folder") / "app_state.sqlite", run));
}

} // namespace
} // namespace quillmere::photo_archive

#include "photo_archive/app/files_table_open.h"
#include "photo_archive/app/files_table_rows.h"

#include "overview_resources.h"
#include "photos_helper/helper_harness.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace quillmere::photo_archive {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in the row's own
// namespace; inside the unnamed one below it would be missed and failures would print raw bytes.
void PrintTo(const PhotoArchivePreviewRow& row, std::ostream* out) {
    *out << '{' << row.filename.toStdString() << " | " << row.captured_text.toStdString() << " | "
         << row.kind_text.toStdString() << " | " << row.asset_id.toStdString() << " | edit=" << row.is_current_edit
         << " live=" << row.is_live_photo_component << " selected=" << row.is_selected << " | "
         << row.size_text.toStdString() << '}';
}

namespace {

using testing::FileSpec;
using testing::files;
using testing::Kind;
using Row = PhotoArchivePreviewRow;

class FilesTableRowsTest : public ::testing::Test {
protected:
    // The variable is set before tzset(), which reads it into the C library; changing TZ alone
    // need not affect later local time conversions.
    void SetUp() override {
        env.set("TZ", "UTC");
        tzset();
    }
    void TearDown() override { tzset(); }
    quillmere::testing::ScopedEnv env;
};

std::vector<QString> names(const std::vector<Row>& rows) {
    std::vector<QString> out;
    for (const auto& row : rows) out.push_back(row.filename);
    return out;
}

TEST_F(FilesTableRowsTest, EachFileGetsItsTextsAndAnEditNamesItsOriginal) {
    // An edit shows its original's name in brackets when that original is in the run under another
    // name. The original is matched by item and kind: IMG_0002_e.MOV names the MOV and not the
    // HEIC, even though that MOV is not selected.
    const auto rows = preview_rows(files({
        {"E", "IMG_0001.HEIC", Kind::photo, true, 1536},
        {"E", "IMG_0001_edit.HEIC", Kind::photo_edit, true, std::nullopt},
        {"L", "IMG_0002.HEIC", Kind::live_image, true, 10, std::nullopt},
        {"L", "IMG_0002.MOV", Kind::live_motion, false},
        {"L", "IMG_0002_e.MOV", Kind::live_motion_edit},
        {"L", "IMG_0002.HEIC", Kind::live_image_edit},  // same name as its original: no bracket
        {"R", "IMG_0003.NEF", Kind::raw, true, 1073741824},
        {"V", "VID_0004.MOV", Kind::video, true, 0, 1686830400.0 + 59},
        {"V", "VID_0004_e.MOV", Kind::video_edit},
        {"W", "IMG_0005_e.JPG", Kind::photo_edit},  // an edit without its original in the run
    }));
    const QString june = QStringLiteral("2023-06-15 12:00");
    // Sizes step by 1024: 1536 gives 1.5 KB and 1073741824 gives 1 GB, while the 1000 of files
    // without a stated size stays in bytes. An unknown size gives a dash, but a size of zero gives
    // 0 B. The video taken 59 seconds past noon still reads 12:00, since seconds are dropped and
    // not rounded.
    const std::vector<Row> expected = {
        {"IMG_0001.HEIC", june, "Photo", "E", false, false, true, "1.5 KB"},
        {"IMG_0001_edit.HEIC (IMG_0001.HEIC)", june, "Current photo edit", "E", true, false, true, "—"},
        {"IMG_0002.HEIC", "Not available", "Photo", "L", false, true, true, "10 B"},
        {"IMG_0002.MOV", june, "Live Photo video", "L", false, true, false, "1000 B"},
        {"IMG_0002_e.MOV (IMG_0002.MOV)", june, "Current Live Photo video edit", "L", true, true, true, "1000 B"},
        {"IMG_0002.HEIC", june, "Current Live Photo image edit", "L", true, true, true, "1000 B"},
        {"IMG_0003.NEF", june, "RAW companion", "R", false, false, true, "1 GB"},
        {"VID_0004.MOV", june, "Video", "V", false, false, true, "0 B"},
        {"VID_0004_e.MOV (VID_0004.MOV)", june, "Current video edit", "V", true, false, true, "1000 B"},
        {"IMG_0005_e.JPG", june, "Current photo edit", "W", true, false, true, "1000 B"},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(FilesTableRowsTest, CaptureTimeIsShownInLocalTime) {
    // Replaces the UTC of SetUp before any row is built. India is 5:30 ahead, so 12:00 UTC reads
    // 17:30.
    env.set("TZ", "Asia/Kolkata");
    tzset();
    const auto rows = preview_rows(files({{"A", "IMG.JPG", Kind::photo, true, 1, 1686830400.0}}));
    EXPECT_EQ(rows.at(0).captured_text, "2023-06-15 17:30");
}

TEST_F(FilesTableRowsTest, FiltersShowSelectedFilesOfTheirKind) {
    // The filter looks at a file's companions as well as its own kind: a RAW with a photo in the
    // same item is a pair, while single.DNG on its own counts under Photos. still.HEIC stays a
    // Live Photo although its video was left out. The unselected files appear under no filter.
    const auto rows = preview_rows(files({
        {"L", "live.HEIC", Kind::live_image},
        {"L", "live.MOV", Kind::live_motion},
        {"M", "still.HEIC", Kind::live_image},  // its motion video was left out
        {"M", "still.MOV", Kind::live_motion, false},
        {"R", "pair.CR2", Kind::raw},
        {"R", "pair.JPG", Kind::photo},
        {"R", "pair_e.JPG", Kind::photo_edit},
        {"S", "single.DNG", Kind::raw},
        {"V", "clip.MOV", Kind::video},
        {"V", "clip_e.MOV", Kind::video_edit},
        {"P", "photo.JPG", Kind::photo},
        {"X", "left_out.JPG", Kind::photo, false},
    }));
    struct Case {
        QString filter;
        std::vector<QString> shown;
    };
    const std::vector<Case> cases = {
        {"All files", {"live.HEIC", "live.MOV", "still.HEIC", "pair.CR2", "pair.JPG", "pair_e.JPG (pair.JPG)",
                       "single.DNG", "clip.MOV", "clip_e.MOV (clip.MOV)", "photo.JPG"}},
        {"Photos", {"single.DNG", "photo.JPG"}},
        {"Videos", {"clip.MOV", "clip_e.MOV (clip.MOV)"}},
        {"Live Photos", {"live.HEIC", "live.MOV", "still.HEIC"}},
        {"RAW pairs", {"pair.CR2", "pair.JPG", "pair_e.JPG (pair.JPG)"}},
        {"Screenshots", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(filtered_preview_rows(rows, c.filter)), c.shown) << c.filter.toStdString();
}

TEST_F(FilesTableRowsTest, HeaderClicksChooseTheOrderAndSortingIsStable) {
    // b.JPG and A.jpg share a capture time, and a.JPG and A.jpg differ only in case, so each sort
    // column has a tie to settle.
    const std::vector<Row> rows = {
        {.filename = "b.JPG", .captured_text = "2024-03-05 14:07", .asset_id = "C"},
        {.filename = "a.JPG", .captured_text = "Not available", .asset_id = "B"},
        {.filename = "A.jpg", .captured_text = "2024-03-05 14:07", .asset_id = "A"},
        {.filename = "c.JPG", .captured_text = "2023-01-01 00:00", .asset_id = "A", .is_current_edit = true},
    };
    // Sorts a fresh copy each time, so no result depends on the order left by the sort before.
    auto sorted = [&](const PreviewSortOrder& order) {
        auto copy = rows;
        sort_preview_rows(copy, order);
        std::vector<QString> out;
        for (const auto& row : copy) out.push_back(row.filename + QLatin1Char('/') + row.asset_id);
        return out;
    };
    PreviewSortOrder order;
    EXPECT_FALSE(sort_indicator_ascending(order));
    // Newest first, "Not available" before every date; equal times by item id.
    EXPECT_EQ(sorted(order), (std::vector<QString>{"a.JPG/B", "A.jpg/A", "b.JPG/C", "c.JPG/A"}));

    // A click on the column already in use turns its direction round: captured_descending goes
    // from true to false.
    order = sort_order_after_click(order, kCapturedColumn);
    EXPECT_EQ(order, (PreviewSortOrder{kCapturedColumn, true, false}));
    EXPECT_TRUE(sort_indicator_ascending(order));
    // The dates turn round and "Not available" moves to the end, but rows with equal times keep
    // ascending item ids: A before C, as in the descending order.
    EXPECT_EQ(sorted(order), (std::vector<QString>{"c.JPG/A", "A.jpg/A", "b.JPG/C", "a.JPG/B"}));

    order = sort_order_after_click(order, kFileNameColumn);
    EXPECT_EQ(order, (PreviewSortOrder{kFileNameColumn, true, false}));
    // Names compare without regard to case, so A.jpg and a.JPG are equal and their item ids
    // decide.
    EXPECT_EQ(sorted(order), (std::vector<QString>{"A.jpg/A", "a.JPG/B", "b.JPG/C", "c.JPG/A"}));

    order = sort_order_after_click(order, kFileNameColumn);
    EXPECT_FALSE(sort_indicator_ascending(order));
    // Descending turns the whole order round, item ids of equal names too.
    EXPECT_EQ(sorted(order), (std::vector<QString>{"c.JPG/A", "b.JPG/C", "a.JPG/B", "A.jpg/A"}));

    // Size and kind are not sortable, so a click on columns 1 and 2 keeps both the column and the
    // direction.
    EXPECT_EQ(sort_order_after_click(order, 1), order);
    EXPECT_EQ(sort_order_after_click(order, 2), order);
    // Back on Captured: newest first again.
    EXPECT_EQ(sort_order_after_click(order, kCapturedColumn), (PreviewSortOrder{kCapturedColumn, false, true}));
}

TEST_F(FilesTableRowsTest, StoredRunGivesRowsOfEveryCandidateInStoreOrder) {
    quillmere::testing::TempDataHome home;
    quillmere::testing::TempDir dest;
    const auto db = home.data_dir() / "app_state.sqlite";
    const auto run = testing::stored_run(db, dest.path(), files({
        {"A", "old.JPG", Kind::photo, true, 5, 1600000000.0},
        {"B", "left_out.JPG", Kind::photo, false, 5, 1700000000.0},
        {"C", "undated.JPG", Kind::photo, true, 5, std::nullopt},
    }));
    // The store gives the newest first and the undated file last, whereas the table's default
    // order puts undated rows first. The file left out is loaded too; hiding it is the filter's
    // work.
    EXPECT_EQ(names(load_preview_rows(db, run)), (std::vector<QString>{"left_out.JPG", "old.JPG", "undated.JPG"}));
}

class OpenPreviewAssetTest : public FilesTableRowsTest {
protected:
    // The base SetUp runs first, for the time zone. save() writes the manifest into the library
    // folder, the environment variable points the helper at that folder, and the lookup says where
    // the helper program is.
    void SetUp() override {
        FilesTableRowsTest::SetUp();
        namespace h = photos_helper::testing;
        library.manifest["assets"] = {h::asset(kAsset, 1, 1686830400.0, {h::resource(1, "IMG_1.JPG")})};
        library.save();
        env.set("QUILLMERE_PHOTOS_STANDIN_LIBRARY", library.path().string());
        lookup.executable_folder = photos_helper::testing::helper_program().parent_path();
    }
    // Gives no value when the item was opened, otherwise the text to show the user.
    std::optional<QString> open() { return open_preview_asset(QString::fromLatin1(kAsset), lookup, home.data_dir() / "observability"); }
    // A log that was never created reads as empty, so a check for no entries holds whether or not
    // the file exists.
    std::string log(const char* name) const {
        const auto path = home.data_dir() / name;
        return std::filesystem::exists(path) ? quillmere::testing::read_file(path) : std::string();
    }
    // The link file appears in the library only once an open has gone through, so its presence is
    // the proof.
    bool opened() const { return std::filesystem::exists(library.path() / "state" / "opened_links.txt"); }

    static constexpr const char* kAsset = "A1B2/L0/001";
    photos_helper::testing::StandinFolder library;
    quillmere::testing::TempDataHome home;
    HelperLookup lookup;
};

TEST_F(OpenPreviewAssetTest, PhotosShowsTheItem) {
    EXPECT_EQ(open(), std::nullopt);
    EXPECT_TRUE(opened());
    EXPECT_EQ(log("error.log"), "");
}

TEST_F(OpenPreviewAssetTest, RefusalsAndAMissingHelperGiveOneSafeTextAndLogTheDetails) {
    // SetUp has already saved the manifest, so the changed answer needs a second save to reach the
    // helper.
    library.manifest["open_answer"] = "refused";
    library.save();
    EXPECT_EQ(open(), QString::fromUtf8(kOpenPreviewItemFailed));
    EXPECT_FALSE(opened());
    // The item id goes to error.log only; the returned text is a fixed sentence, and app.log must
    // not contain the id.
    EXPECT_NE(log("error.log").find(kAsset), std::string::npos);
    EXPECT_EQ(log("app.log").find(kAsset), std::string::npos);

    lookup.executable_folder = library.path();  // no helper there
    // A helper that can't be found gives the same text as a refusal.
    EXPECT_EQ(open(), QString::fromUtf8(kOpenPreviewItemFailed));
}

TEST_F(OpenPreviewAssetTest, ACancelBeforeTheHelperAnswersShowsNothingAndLogsNothing) {
    // The callback asks to stop from the first time it is called. A cancel comes out as an
    // exception and not as a failure text, so the caller can tell it apart and show nothing.
    EXPECT_THROW(open_preview_asset(QString::fromLatin1(kAsset), lookup, home.data_dir() / "observability",
                                    [] { return true; }),
                 PhotoKitProviderCanceled);
    EXPECT_FALSE(opened());
    EXPECT_EQ(log("error.log"), "");
}

} // namespace
} // namespace quillmere::photo_archive

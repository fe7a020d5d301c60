/*
 * Checks how preview candidates are counted into the four overview cards and into the summary
 * sentences. The composition tests describe a small library with `files`, pass it to
 * build_preview_composition and compare either the card figures or the whole set of counts. One
 * test also writes its candidates to a run database and expects the counts read back to equal
 * those built in memory. The text tests fill the structs by hand, so they depend on wording, digit
 * grouping and plurals and not on how files are classified.
 */
#include "photo_archive/app/overview_composition.h"
#include "photo_archive/app/overview_texts.h"

#include "overview_resources.h"
#include "support/qt_printers.h"
#include "support/temp_env.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quillmere::photo_archive {
namespace {

using testing::FileSpec;
using testing::files;
using testing::Kind;
using Figures = std::vector<OverviewCardFigures>;

void PrintTo(const OverviewCardFigures& f, std::ostream* out) {
    *out << f.value << " \"" << f.detail.toStdString() << '"';
}

// One row of the card table. All four cards are compared at once, so a case also states which
// cards must stay empty, and a file counted on two cards fails it.
struct CompositionCase {
    // Becomes the last part of the generated test name, so it has to be unique in the suite and
    // made of letters, digits or underscores.
    const char* name;
    std::vector<FileSpec> candidates;
    Figures cards;  // Photos, Videos, Live Photos, RAW pairs
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its output
// instead of the bytes of the struct.
void PrintTo(const CompositionCase& c, std::ostream* out) { *out << c.name; }

class CardFiguresTest : public ::testing::TestWithParam<CompositionCase> {};

TEST_P(CardFiguresTest, FilesLandOnTheirCard) {
    const auto& c = GetParam();
    const auto cards = overview_card_figures(build_preview_composition(files(c.candidates)));
    EXPECT_EQ(Figures(cards.begin(), cards.end()), c.cards);
}

// A card without files has an empty detail as well as a zero, not a text such as "0 original
// videos".
const OverviewCardFigures kEmpty{0, {}};

// Files with the same first string belong to one asset, and the asset as a whole picks the card.
// The value counts selected files, not items: asset L with an image, a motion video and two edits
// gives 1 + 1 + 2 = 4 on the Live Photos card, and assets V and W give two videos plus one edit,
// so 3. Parts of the detail that count nothing are left out.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CardFiguresTest,
    ::testing::Values(
        CompositionCase{"LivePhotoWithEdits",
                        {{"L", "IMG_1.HEIC", Kind::live_image},
                         {"L", "IMG_1.MOV", Kind::live_motion},
                         {"L", "IMG_1_e.HEIC", Kind::live_image_edit},
                         {"L", "IMG_1_e.MOV", Kind::live_motion_edit}},
                        {kEmpty, kEmpty, {4, "1 image · 1 motion video · 2 edited files"}, kEmpty}},
        // The motion video decides that the item is a Live Photo even when the preview left it out.
        CompositionCase{"LivePhotoWithExcludedMotion",
                        {{"L", "IMG_1.HEIC", Kind::live_image}, {"L", "IMG_1.MOV", Kind::live_motion, false}},
                        {kEmpty, kEmpty, {1, "1 image"}, kEmpty}},
        CompositionCase{"RawAndJpegWithEdit",
                        {{"R", "IMG_2.CR2", Kind::raw},
                         {"R", "IMG_2.JPG", Kind::photo},
                         {"R", "IMG_2_e.JPG", Kind::photo_edit}},
                        {kEmpty, kEmpty, kEmpty, {3, "2 RAW-pair files · 1 edited file"}}},
        CompositionCase{"RawAloneIsAPhoto",
                        {{"R", "IMG_3.DNG", Kind::raw}},
                        {{1, "1 original photo file"}, kEmpty, kEmpty, kEmpty}},
        // A RAW whose JPEG was not selected is no pair either.
        CompositionCase{"RawWithExcludedJpeg",
                        {{"R", "IMG_3.DNG", Kind::raw}, {"R", "IMG_3.JPG", Kind::photo, false}},
                        {{1, "1 original photo file"}, kEmpty, kEmpty, kEmpty}},
        CompositionCase{"VideoWithAndWithoutEdit",
                        {{"V", "VID_1.MOV", Kind::video}, {"V", "VID_1_e.MOV", Kind::video_edit},
                         {"W", "VID_2.MOV", Kind::video}},
                        {kEmpty, {3, "2 original videos · 1 edited file"}, kEmpty, kEmpty}},
        CompositionCase{"ExcludedFilesCountNowhere",
                        {{"P", "IMG_4.JPG", Kind::photo}, {"P", "IMG_4_e.JPG", Kind::photo_edit, false},
                         {"V", "VID_1.MOV", Kind::video, false}},
                        {{1, "1 original photo file"}, kEmpty, kEmpty, kEmpty}}),
    [](const auto& info) { return std::string(info.param.name); });

// P and Q are photos, L a Live Photo, R a RAW pair and V a video, while X has its only file left
// out and so counts as no item.
TEST(CompositionTest, ItemAndExclusionCountsOfAMixedLibrary) {
    const auto c = build_preview_composition(files({
        {"P", "IMG_1.heic", Kind::photo},
        {"P", "IMG_1_e.JPG", Kind::photo_edit},
        {"Q", "IMG_2.JPG", Kind::photo},
        {"Q", "IMG_2_e.JPG", Kind::photo_edit, false},
        {"L", "IMG_3.HEIC", Kind::live_image},
        {"L", "IMG_3.MOV", Kind::live_motion},
        {"R", "IMG_4.NEF", Kind::raw},
        {"R", "IMG_4.JPG", Kind::photo},
        {"V", "VID_5.MOV", Kind::video},
        {"X", "VID_6.MOV", Kind::video, false},
    }));
    // The item counts and the file counts differ on purpose: R is one pair but two RAW files, and
    // its JPEG is not among the two photo files. The HEIC count of 2 comes from IMG_1.heic and
    // IMG_3.HEIC, so the case of the extension does not matter. The two exclusions are the edit of
    // Q and the video of X, and just the first is an excluded edit. Fields not named here keep
    // their defaults.
    PhotoArchivePreviewComposition expected{
        .photo_count = 2, .video_count = 1, .live_photo_image_count = 1, .live_photo_video_count = 1,
        .raw_pair_count = 1, .heic_count = 2, .excluded_count = 2, .excluded_edit_count = 1,
        .current_edit_count = 1, .photo_file_count = 2, .video_file_count = 1, .live_photo_image_file_count = 1,
        .live_photo_video_file_count = 1, .raw_file_count = 2, .photo_edit_file_count = 1};
    EXPECT_EQ(c, expected);
}

TEST(CompositionTest, StoredRunGivesCompositionAndRebuiltPreview) {
    quillmere::testing::TempDataHome home;
    quillmere::testing::TempDir dest;
    const auto db = home.data_dir() / "app_state.sqlite";
    const auto candidates = files({
        {"A", "IMG_1.JPG", Kind::photo, true, 1500},
        {"A", "IMG_1_e.JPG", Kind::photo_edit, false, 700},
        {"B", "IMG_2.HEIC", Kind::live_image, true, 2000},
        {"B", "IMG_2.MOV", Kind::live_motion, true, std::nullopt},
        {"C", "IMG_3.CR2", Kind::raw, true, 5000},
        {"D", "VID_4.MOV", Kind::video, false, 9000},
    });
    // The store inside stored_run is closed when the call returns, so the loads below read what
    // reached the database file.
    const auto run = testing::stored_run(db, dest.path(), candidates);

    // Reading a run back has to classify its files exactly as counting them in memory does.
    EXPECT_EQ(load_preview_composition(db, run), build_preview_composition(candidates));
    // Four of the six files are selected. Their known sizes add up to 1500 + 2000 + 5000 = 8500,
    // and the motion video without a size is counted as unknown instead of adding zero unnoticed.
    // Asset D has no selected file, which leaves three assets, and the RAW file counts as a
    // companion even though it has no JPEG beside it.
    EXPECT_EQ(load_completed_preview(db, run),
              (ArchivePreview{.run_id = run, .resource_count = 4, .known_bytes = 8500, .unknown_size_count = 1,
                              .asset_count = 3, .excluded_edit_count = 1, .excluded_resource_count = 2,
                              .live_photo_video_count = 1, .raw_companion_count = 1}));
    // An id without a run gives a zeroed preview that carries the requested id, not an error.
    EXPECT_EQ(load_completed_preview(db, run + 1), ArchivePreview{.run_id = run + 1});
}

TEST(OverviewTextsTest, CardDetailGroupsDigitsAndPluralises) {
    const auto cards = overview_card_figures({.photo_file_count = 1234, .photo_edit_file_count = 1});
    // The value is originals plus edits, 1234 + 1 = 1235, and the single edit takes the singular
    // "file".
    EXPECT_EQ(cards[0], (OverviewCardFigures{1235, "1,234 original photo files · 1 edited file"}));
}

TEST(OverviewTextsTest, SummariesAfterPreviewAndArchive) {
    // 1572864 bytes are 1.5 × 1024 × 1024, shown as 1.5 MB, so the units step by 1024.
    const ArchivePreview preview{.run_id = 3, .resource_count = 1235, .known_bytes = 1572864};
    // The originals in the sentence are summed over kinds: 1200 photo files and 34 Live Photo
    // videos make 1,234.
    const PhotoArchivePreviewComposition composition{.current_edit_count = 1, .photo_file_count = 1200,
                                                     .live_photo_video_file_count = 34};
    EXPECT_EQ(archive_overview_summary(preview, composition),
              "1,235 files to archive · 1.5 MB total archive size · 1,234 original files and 1 edited version");
    // With neither originals nor edits the third part of the sentence disappears, separator
    // included.
    EXPECT_EQ(archive_overview_summary({}, {}), "0 files to archive · 0 B total archive size");

    // One item is reclaimed here, but the first sentence below does not mention it because the
    // outcome's mode is still the default one.
    ArchiveOutcome outcome{.run_id = 3, .verified_resource_count = 1235, .reclaimed_asset_count = 1};
    EXPECT_EQ(archive_completed_overview_summary(preview, composition, outcome),
              "1,235 files copied · 1.5 MB copied size · 1,234 original files and 1 edited version");
    // The same reclaimed count is shown once the mode is archive_and_reclaim. The composition
    // passed next has no originals, so its part names just the edits, without the joining "and".
    outcome.archive_mode = ArchiveMode::archive_and_reclaim;
    EXPECT_EQ(archive_completed_overview_summary(preview, {.current_edit_count = 2}, outcome),
              "1,235 files copied · 1.5 MB copied size · 2 edited versions · 1 items moved to Recently Deleted");
}

} // namespace
} // namespace quillmere::photo_archive

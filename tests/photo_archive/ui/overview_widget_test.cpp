/*
 * Checks the texts and clicks of the preview overview against a preview made by the real worker.
 * The fixture supplies the preview and the database it was stored in; the tests load the
 * composition by run id and hand both to the widget. One test follows a fresh preview through its
 * cards and the signal they send, the other takes the widget through completion and back to its
 * cleared state. The expected numbers come from the fixture's library.
 */
#include "photo_archive/ui/overview_widget.h"

#include "photo_archive/app/overview_composition.h"
#include "overview_preview_fixture.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillmere::photo_archive {
namespace {

using OverviewTest = testing::PreviewedLibraryTest;

struct CardText {
    QString value;
    QString detail;
    bool operator==(const CardText&) const = default;
};

// gtest finds this overload by argument-dependent lookup and prints readable cards when a
// comparison fails.
void PrintTo(const CardText& card, std::ostream* out) {
    *out << card.value.toStdString() << " \"" << card.detail.toStdString() << '"';
}

std::vector<CardText> card_texts(const PhotoArchivePreviewOverview& overview) {
    std::vector<CardText> out;
    for (const auto* card : overview.cards()) out.push_back({card->value_label()->text(), card->detail_label()->text()});
    return out;
}

TEST_F(OverviewTest, PreviewOfALibraryCountsEachKindAndCardsNameTheirFilter) {
    PhotoArchivePreviewOverview overview;
    QSignalSpy selected(&overview, &PhotoArchivePreviewOverview::section_selected);
    overview.show_review(preview, load_preview_composition(database_path(), preview.run_id));

    EXPECT_EQ(overview.heading_label()->text(), "Preview ready");
    EXPECT_EQ(overview.description_label()->text(),
              "7 files to archive · 60 B total archive size · 6 original files and 1 edited version");
    // The cards come in the order photos, videos, Live Photos, RAW pairs. The edited photo gives 1
    // original + 1 edit = 2, the video 1, the Live Photo's still and motion 2, and the RAW with
    // its JPEG 2, which together make the 7 files of the description.
    EXPECT_EQ(card_texts(overview), (std::vector<CardText>{{"2", "1 original photo file · 1 edited file"},
                                                           {"1", "1 original video"},
                                                           {"2", "1 image · 1 motion video"},
                                                           {"2", "2 RAW-pair files"}}));
    EXPECT_FALSE(overview.note_label()->text().isEmpty());

    // A run restored later rebuilds the summary the preview gave.
    EXPECT_EQ(load_completed_preview(database_path(), preview.run_id), preview);

    for (auto* card : overview.cards()) QTest::mouseClick(card, Qt::LeftButton);
    // A right click must not select anything: four left clicks and this one still have to give
    // exactly four signals.
    QTest::mouseClick(overview.cards()[0], Qt::RightButton);
    ASSERT_EQ(selected.count(), 4);
    QStringList titles;
    for (const auto& call : selected) titles << call.at(0).toString();
    EXPECT_EQ(titles, (QStringList{"Photos", "Videos", "Live Photos", "RAW pairs"}));
}

TEST_F(OverviewTest, CompletedArchiveNeedsAnEarlierPreviewAndClearingResetsEveryCard) {
    PhotoArchivePreviewOverview overview;
    // The outcome carries counts but no sizes, so the 60 B and the split into originals and edits
    // in the completed text have to come from the preview shown earlier. That is why the first
    // call, with no preview shown, is refused and leaves the initial heading and dash in place.
    const ArchiveOutcome outcome{.run_id = preview.run_id, .archive_mode = ArchiveMode::archive_and_reclaim,
                                 .verified_resource_count = 7, .reclaimed_asset_count = 4};
    EXPECT_FALSE(overview.show_archive_completed(outcome));
    EXPECT_EQ(overview.heading_label()->text(), "Preview your archive");
    EXPECT_EQ(overview.cards()[0]->value_label()->text(), "—");

    overview.show_review(preview, load_preview_composition(database_path(), preview.run_id));
    ASSERT_TRUE(overview.show_archive_completed(outcome));
    EXPECT_EQ(overview.heading_label()->text(), "Archive complete");
    EXPECT_EQ(overview.description_label()->text(),
              "7 files copied · 60 B copied size · 6 original files and 1 edited version · 4 items moved to "
              "Recently Deleted");
    EXPECT_EQ(overview.note_label()->text(), "Copied Photos items were moved to Recently Deleted.");
    EXPECT_EQ(overview.cards()[3]->value_label()->text(), "2");

    overview.clear_preview();
    EXPECT_EQ(overview.heading_label()->text(), "Preview your archive");
    EXPECT_EQ(overview.description_label()->text(), "A new preview is being prepared.");
    // Clearing empties the details as well as the values, so no count of the finished archive
    // stays on a card.
    EXPECT_EQ(card_texts(overview), std::vector<CardText>(4, CardText{"—", ""}));
    EXPECT_EQ(overview.note_label()->text(), "");
}

} // namespace
} // namespace quillmere::photo_archive

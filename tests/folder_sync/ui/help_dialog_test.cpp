/*
 * Builds the help dialog without a parent, drives it through its own widgets and reads the result
 * back from them. The search tests put text in the search box, then compare the cards left
 * unhidden and the results label with what the query should give. The other tests click the quick
 * links and look inside a single section card. Expected titles come from the section table or are
 * written out in section order, so the order of the cards is checked too.
 */
#include "folder_sync/ui/help_dialog.h"

#include "shell/ui/dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace quillmere::folder_sync::ui {
namespace {

// One query: the raw UTF-8 text put in the box, the titles that stay shown in card order, and the
// exact text of the results label.
struct SearchCase {
    const char* typed;
    QStringList shown;
    QString results;
};

const QString BROWSE_LINE =
    QStringLiteral("Browse the current sync workflow topics below. New Quillmere tools can be added as new sections.");

QStringList all_titles() {
    QStringList titles;
    for (const HelpSection& section : HELP_SECTIONS) titles.append(section.title);
    return titles;
}

// Asks isHidden() rather than isVisible() because the tests never show the dialog: a child of an
// unshown window is not visible, but it is hidden only if it was hidden itself.
QStringList visible_titles(const FolderSyncHelpDialog& dialog) {
    QStringList titles;
    for (const HelpSectionCard* card : dialog.cards()) {
        if (!card->isHidden()) titles.append(card->section().title);
    }
    return titles;
}

class HelpSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(HelpSearchTest, ShowsTheMatchingSectionsInOrderAndCountsThem) {
    const SearchCase& c = GetParam();
    std::unique_ptr<FolderSyncHelpDialog> dialog(build_help_dialog(nullptr, {}, {}, {}, {}));
    // Setting empty text on an empty box emits no textChanged, so the "" case checks the dialog as
    // it was built.
    dialog->search_input()->setText(QString::fromUtf8(c.typed));
    EXPECT_EQ(visible_titles(*dialog), c.shown);
    EXPECT_EQ(dialog->results_label()->text(), c.results);
}

// Blank queries count as no query. Others are trimmed and matched without regard to case, but the
// label repeats them in the typed case: "  ca bundle " is reported as "ca bundle", and "MIRROR"
// stays in capitals. The total of 7 is written out, so adding a help section means updating these
// lines.
INSTANTIATE_TEST_SUITE_P(
    Queries, HelpSearchTest,
    ::testing::Values(
        SearchCase{"", all_titles(), BROWSE_LINE}, SearchCase{"   ", all_titles(), BROWSE_LINE},
        SearchCase{"MIRROR",
                   {"Sync Modes", "Mode Semantics", "Workflow Tips"},
                   QStringLiteral("Showing 3 of 7 sections for \"MIRROR\".")},
        SearchCase{"  ca bundle ",
                   {"Managed Networks And Certificates"},
                   QStringLiteral("Showing 1 of 7 sections for \"ca bundle\".")},
        // Keywords are searched although never shown.
        SearchCase{"how to use", {"Workflow Tips"}, QStringLiteral("Showing 1 of 7 sections for \"how to use\".")},
        // A query may run from the end of the title into the summary.
        SearchCase{"first start", {"Preview First"}, QStringLiteral("Showing 1 of 7 sections for \"first start\".")},
        SearchCase{"no such topic", {}, QStringLiteral("Showing 0 of 7 sections for \"no such topic\".")}));

TEST(HelpDialogTest, ClearingTheSearchShowsEverySectionAgain) {
    std::unique_ptr<FolderSyncHelpDialog> dialog(build_help_dialog(nullptr, {}, {}, {}, {}));
    dialog->search_input()->setText(QStringLiteral("mirror"));
    dialog->search_input()->clear();
    EXPECT_EQ(visible_titles(*dialog), all_titles());
    EXPECT_EQ(dialog->results_label()->text(), BROWSE_LINE);
}

TEST(HelpDialogTest, QuickLinkButtonsCallTheirCallbacks) {
    QStringList calls;
    // The returned callback keeps the name as a bare pointer, which is fine for the string
    // literals passed here, and appends to the shared list by reference.
    auto note = [&calls](const char* name) { return [&calls, name] { calls.append(QString::fromLatin1(name)); }; };
    std::unique_ptr<FolderSyncHelpDialog> dialog(
        build_help_dialog(nullptr, note("docs"), note("website"), note("support"), note("network")));
    // The links are clicked in another order than the callbacks were passed, so two swapped
    // callbacks would change the recorded sequence.
    for (const char* label : {"Managed network settings", "Open docs", "Support Quillmere", "Website"}) {
        QPushButton* button = nullptr;
        for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
            if (candidate->text() == QLatin1StringView(label)) button = candidate;
        }
        // Stops the test before the click below would go through a null pointer.
        ASSERT_NE(button, nullptr) << label;
        button->click();
    }
    EXPECT_EQ(calls, (QStringList{"network", "docs", "support", "website"}));
    EXPECT_TRUE(dialog->isHidden()); // no link closes the dialog
}

TEST(HelpDialogTest, SectionCardsShowEveryTopicAsABulletLine) {
    const HelpSectionCard card(HELP_SECTIONS.at(2));
    QStringList topics;
    // The object name picks out the topic labels, leaving the card's other labels out of the
    // count.
    for (const QLabel* label : card.findChildren<QLabel*>(QStringLiteral("helpSectionTopic")))
        topics.append(label->text());
    // An assertion rather than an expectation, as front() needs a list that is not empty.
    ASSERT_EQ(topics.size(), 4);
    EXPECT_EQ(topics.front(), QStringLiteral("- New file in source: copied in both modes."));
    EXPECT_TRUE(card.matches(QStringLiteral("target-only")));
    EXPECT_FALSE(card.matches(QStringLiteral("exclude")));
}

} // namespace
} // namespace quillmere::folder_sync::ui

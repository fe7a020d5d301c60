/*
 * Checks that the results tree knows which group is at the top of the view, and which groups are
 * expanded, as rows are scrolled, expanded, collapsed and replaced. The expected top group comes
 * from Qt's own lookup of the row at a point. The tree is filled straight from made-up page
 * entries, so no scan or database takes part.
 */
#include "duplicate_finder/ui/results_tree.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quillmere::duplicate_finder::ui {
namespace {

// Ids stay unique below 1000 files a group: file 1 of group 2 has id 2001, path /r/g2/f1 and group
// id 102.
std::vector<DuplicateGroupPageEntry> groups_of(int count, int files) {
    std::vector<DuplicateGroupPageEntry> page;
    for (int g = 0; g < count; ++g) {
        DuplicateGroupPageEntry entry{.group = {.group_id = 100 + g, .duplicate_count = files}};
        for (int f = 0; f < files; ++f) {
            entry.files.push_back({.file_id = 1000 * g + f, .path = "/r/g" + std::to_string(g) + "/f" + std::to_string(f)});
        }
        page.push_back(std::move(entry));
    }
    return page;
}

// What asking the view for the row at the top gives, which lays out every loaded row first.
int group_at_the_top(const QTreeView& tree) {
    // A file row counts as its group, and an empty tree gives 0.
    QModelIndex index = tree.indexAt(QPoint(1, 1));
    if (index.parent().isValid()) index = index.parent();
    return index.isValid() ? index.row() : 0;
}

TEST(ResultsTree, TheFirstVisibleGroupFollowsTheBarAndTheExpandedGroupsAboveIt) {
    struct Case {
        const char* name;
        std::set<int> expanded;
        std::vector<int> tops;  // view rows scrolled to the top, one after the other
    };
    // An expanded group adds three view rows. With 2, 5 and 40 expanded, view row 6 is group 3,
    // row 9 is the first file of group 5, and row 50 is group 41.
    const Case cases[] = {
        {"nothing expanded", {}, {0, 1, 37, 120, 0}},
        {"groups expanded above the top", {2, 5, 40}, {0, 2, 3, 5, 6, 9, 10, 50, 150}},
        {"the top group expanded, its files at the top", {0}, {1, 2, 3, 4, 5}},
        {"neighbouring groups expanded", {7, 8, 9}, {7, 8, 11, 12, 15, 16, 19, 20, 21}},
    };
    for (const Case& c : cases) {
        DuplicateFinderResultsTree tree;
        tree.resize(600, 300);
        tree.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
        tree.groups()->append(groups_of(150, 3));
        for (const int row : c.expanded) tree.expand(tree.groups()->group_index(row));
        EXPECT_EQ(tree.expanded_groups(), c.expanded) << c.name;
        for (const int top : c.tops) {
            tree.verticalScrollBar()->setValue(top);
            // The bar limits a value to its range, so the message names the row really reached.
            const int shown = tree.verticalScrollBar()->value();
            EXPECT_EQ(tree.first_visible_group(), group_at_the_top(tree)) << c.name << ", view row " << shown;
        }
    }
}

TEST(ResultsTree, CollapsingAndANewResultForgetTheExpandedGroups) {
    DuplicateFinderResultsTree tree;
    tree.resize(600, 300);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    tree.groups()->append(groups_of(50, 2));
    for (const int row : {1, 3, 4}) tree.expand(tree.groups()->group_index(row));
    tree.collapse(tree.groups()->group_index(3));
    tree.collapse(tree.groups()->file_index(1, 0));  // a file row has nothing to collapse
    EXPECT_EQ(tree.expanded_groups(), (std::set<int>{1, 4}));
    // With groups 1 and 4 expanded, view row 8 is the last file of group 4; after the new result
    // below, the same row is group 8.
    tree.verticalScrollBar()->setValue(8);
    EXPECT_EQ(tree.first_visible_group(), group_at_the_top(tree));

    tree.groups()->clear();
    EXPECT_TRUE(tree.expanded_groups().empty());
    EXPECT_EQ(tree.first_visible_group(), 0);
    tree.groups()->append(groups_of(50, 2));
    tree.verticalScrollBar()->setValue(8);
    EXPECT_EQ(tree.first_visible_group(), 8) << "the new result's groups are collapsed";
}

} // namespace
} // namespace quillmere::duplicate_finder::ui

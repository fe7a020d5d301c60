/*
 * Checks the wording and the answers of the modal dialogs. The conflict tests either run the
 * blocking dialog, steered by a callback queued on the event loop beforehand, or build the dialog
 * directly and read its widgets without showing it. The confirmation tests compare the titles,
 * summaries and button data of plain option values, so they open no window.
 */
#include "file_reviewer/ui/dialogs.h"

#include "support/qt_printers.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace quillmere::file_reviewer::ui {
namespace {

namespace fs = std::filesystem;

// The paths are only names; nothing has to exist at them. Numbering starts at zero, so 150 targets
// end with file149.bin.
std::vector<fs::path> targets(int count) {
    std::vector<fs::path> out;
    for (int i = 0; i < count; ++i) out.push_back(fs::path("/dest") / ("file" + std::to_string(i) + ".bin"));
    return out;
}

// Runs `act` on the conflict dialog once it is shown; returns the choice.
QString choose_with(const std::function<void(QDialog*)>& act, int count = 3) {
    // Queued before the blocking call, because control does not come back until the dialog closes;
    // the timer fires from the dialog's own event loop, when it is the active modal widget.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr) act(dialog);
    });
    return choose_conflict_policy(nullptr, targets(count));
}

// Compares the whole visible text and gives null when no button carries it, so callers must pass a
// label the dialog really has.
QPushButton* button(QDialog* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

TEST(ConflictDialog, EachButtonGivesItsChoiceAndEscapeCancels) {
    const std::vector<std::pair<QString, QString>> cases{{"Skip All Conflicts", "skip"},
                                                         {"Overwrite All Conflicts", "overwrite"},
                                                         {"Cancel", "cancel"}};
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(choose_with([text = text](QDialog* d) { button(d, text)->click(); }), value) << text.toStdString();
    }
    EXPECT_EQ(choose_with([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }), "cancel");
}

TEST(ConflictDialog, ListsTheFirstHundredTargets) {
    // 150 targets against 100 lines shown: file0 to file99 appear, file100 to file149 do not.
    ConflictPolicyDialog dialog(targets(150));
    const QStringList lines = dialog.file_list()->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 100);
    EXPECT_EQ(lines.front(), "/dest/file0.bin");
    EXPECT_EQ(lines.back(), "/dest/file99.bin");
    EXPECT_TRUE(dialog.file_list()->isReadOnly());
    EXPECT_EQ(button(&dialog, "Overwrite All Conflicts")->objectName(), "dangerButton");
}

TEST(Confirmations, SayWhatWillHappen) {
    const auto copy = archive_confirmation_options("Copy selected", 1, "/dest", false);
    // The count has no singular form: 1 gives "1 files".
    EXPECT_EQ(copy.title, "Copy selected for 1 files?");
    EXPECT_EQ(copy.summary,
              "Destination root: /dest\nLayout: Flatten into one destination folder\n\n"
              "Allow Quillmere to copy the selected files to the destination?");
    EXPECT_EQ(copy.accept_label, "Copy selected");
    const auto move = archive_confirmation_options("Move", 2, "/dest", true);
    EXPECT_EQ(move.summary,
              "Destination root: /dest\nLayout: Preserve source-relative folders\n\n"
              "Allow Quillmere to move the selected files to the destination after verification?");

    const auto remove = delete_confirmation_options(1000);
    // 1000 is the smallest count that shows the thousands separator.
    EXPECT_EQ(remove.title, "Delete 1,000 selected files?");
    EXPECT_EQ(remove.accept_object_name, "dangerButton");
    EXPECT_TRUE(remove.summary.contains("deleted permanently"));

    EXPECT_EQ(scan_issues_options({}).summary, "No issue rows were stored.");
    EXPECT_EQ(scan_issues_options({{"Docs/link.pdf", "skipped_symlink", "skipped symlink"}}).summary,
              "Docs/link.pdf\nskipped_symlink: skipped symlink");
}

} // namespace
} // namespace quillmere::file_reviewer::ui

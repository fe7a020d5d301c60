/*
 * Checks what is particular to the Dropbox folder picker, and the platform profiles that set its
 * sizes, texts and button styles. The fixture fills a fake account and open_picker() returns a
 * dialog that is shown and idle; tests then click its real buttons while dialogs_ supplies the
 * typed folder names and records warnings. The fake's requests and stored folders show whether a
 * click reached the service. The profile tests need no dialog: they read a profile and paint
 * single buttons with the application's stylesheet.
 */
#include "picker_fixture.h"

#include "shell/ui/app_style.h"

#include <QListWidget>
#include <QImage>
#include <QPushButton>

namespace quillmere::storage::ui::testing {
namespace {

class DropboxPickerTest : public PickerTest {
protected:
    DropboxPickerTest() {
        dropbox_.fake.add_folder("/Work/2024/Q1");
        dropbox_.fake.add_folder("/Home");
        dropbox_.fake.add_file("/Work/readme.txt", "not a folder");
    }

    std::unique_ptr<CloudFolderPickerDialog> open_picker(std::optional<StorageLocation> initial = std::nullopt) {
        auto dialog = dropbox_picker(true, initial);
        dialog->show();
        EXPECT_TRUE(wait_idle(*dialog));
        return dialog;
    }

    // For Dropbox the root ID is the folder's path. The account ID is the one that the fake
    // reports for a chosen folder, so these locations look like the picker's own earlier choices.
    static StorageLocation dropbox_location(const QString& path) {
        return StorageLocation(QStringLiteral("dropbox"), path, QStringLiteral("Dropbox: ") + path,
                               {.account_id = QStringLiteral("dbid:fake-account")});
    }
};

TEST_F(DropboxPickerTest, TheChosenFolderIsNamedByItsPathWithTheAccount) {
    dropbox_.store_sign_in();
    auto picker = open_picker();
    ASSERT_TRUE(open_folder(*picker, "Work"));
    picker->choose_button()->click();
    ASSERT_TRUE(wait_until([&] { return picker->selected_location().has_value(); }));
    // The path serves as both ID and visible name, the latter with "Dropbox: " in front.
    EXPECT_EQ(picker->selected_location()->root_id(), "/Work");
    EXPECT_EQ(picker->selected_location()->display_name(), "Dropbox: /Work");
    EXPECT_EQ(picker->selected_location()->account_id(), QStringLiteral("dbid:fake-account"));
}

TEST_F(DropboxPickerTest, ReopensAtTheDeepestFolderThatStillExists) {
    dropbox_.store_sign_in();
    struct Case {
        std::optional<StorageLocation> initial;
        const char* path_label;
    };
    // In the second row 2023 doesn't exist, so the picker goes up from "/Work/2023/Q4" to Work,
    // the nearest folder that does. "root" isn't a path and opens the top. The last row names
    // another provider, so its "/Work" is ignored although Dropbox has a folder of that name.
    const Case cases[] = {
        {.initial = dropbox_location("/Work/2024"), .path_label = "Dropbox / Work / 2024"},
        {.initial = dropbox_location("/Work/2023/Q4"), .path_label = "Dropbox / Work"},
        {.initial = dropbox_location("root"), .path_label = "Dropbox"},
        {.initial = StorageLocation(QStringLiteral("google_drive"), QStringLiteral("/Work"),
                                    QStringLiteral("Google Drive: Work")),
         .path_label = "Dropbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path_label);
        auto picker = open_picker(c.initial);
        EXPECT_EQ(picker->path_label()->text(), c.path_label);
        EXPECT_EQ(picker->sidebar()->currentRow(), 0);
        picker->reject();
    }
}

TEST_F(DropboxPickerTest, TheStylesheetPaintsTheSelectedLocation) {
    dropbox_.store_sign_in();
    auto picker = open_picker();
    picker->setStyleSheet(shell::warm_blue_stylesheet());
    picker->resize(640, 460);
    // The colour below belongs to a selected row, so the selection is made certain before anything
    // is painted.
    ASSERT_EQ(picker->sidebar()->currentRow(), 0);
    const QRect row = picker->sidebar()->visualItemRect(picker->sidebar()->item(0));
    const QImage image = picker->sidebar()->viewport()->grab().toImage();
    // Sampled three pixels below the row's top edge, where the fill is not covered by the text in
    // the middle of the row.
    EXPECT_EQ(image.pixelColor(row.center().x(), row.top() + 3), QColor("#0d6efd"));
    // Stylesheet rules that go by object name apply to both lists only while they share it.
    EXPECT_EQ(picker->folder_list()->objectName(), picker->sidebar()->objectName());
    picker->reject();
}

TEST_F(DropboxPickerTest, NewFolderIgnoresABlankNameAndShowsTheConflict) {
    dropbox_.store_sign_in();
    auto picker = open_picker();
    ASSERT_TRUE(open_folder(*picker, "Work"));
    // Counts the requests to create a folder, so the test can tell a name dropped in the picker
    // from one that the service refused.
    const auto creations = [&] { return dropbox_.fake.api().requests_to("POST", "/2/files/create_folder_v2").size(); };

    // One answer is used for each click, in this order: blank, cancelled, already taken, and valid
    // with blanks around it.
    dialogs_->names = {QStringLiteral("   "), std::nullopt, QStringLiteral("2024"), QStringLiteral(" Reports ")};
    picker->new_folder_button()->click();  // blank
    picker->new_folder_button()->click();  // cancelled
    EXPECT_EQ(creations(), 0u);
    EXPECT_TRUE(dialogs_->warnings.empty());
    EXPECT_EQ(dialogs_->prompts.front(), "Create Dropbox Folder");

    // Work already contains 2024, so the service refuses the name; the picker warns and stays in
    // Work.
    picker->new_folder_button()->click();  // taken
    ASSERT_TRUE(wait_idle(*picker));
    ASSERT_EQ(dialogs_->warnings.size(), 1u);
    EXPECT_EQ(dialogs_->warnings[0].first, "Dropbox");
    EXPECT_FALSE(dialogs_->warnings[0].second.isEmpty());
    EXPECT_EQ(picker->path_label()->text(), "Dropbox / Work");

    picker->new_folder_button()->click();
    ASSERT_TRUE(wait_idle(*picker));
    // " Reports " was trimmed before it was sent. The picker then moves into the new folder, which
    // is why the list is empty.
    EXPECT_TRUE(dropbox_.fake.item("/Work/Reports").has_value());
    EXPECT_EQ(picker->path_label()->text(), "Dropbox / Work / Reports");
    EXPECT_TRUE(list_texts(picker->folder_list()).isEmpty());
}

TEST_F(DropboxPickerTest, ANewFolderInASelectedSubfolderKeepsTheRealPath) {
    dropbox_.store_sign_in();
    auto picker = open_picker();
    ASSERT_TRUE(open_folder(*picker, "Work"));
    // A selected row becomes the parent of the new folder in place of the open one.
    picker->folder_list()->setCurrentRow(0);  // 2024, selected but not opened
    dialogs_->names = {QStringLiteral("Q2")};
    picker->new_folder_button()->click();
    ASSERT_TRUE(wait_idle(*picker));
    EXPECT_TRUE(dropbox_.fake.item("/Work/2024/Q2").has_value());
    // The label includes 2024 although that folder was never opened. Adding just the new name to
    // the open path would wrongly show Work / Q2.
    EXPECT_EQ(picker->path_label()->text(), "Dropbox / Work / 2024 / Q2");
}

TEST(PickerProfile, MacOSHasItsOwnSizesAndButtonStyles) {
    const auto mac = picker_platform_profile(QStringLiteral("darwin"), QStringLiteral("Dropbox"));
    EXPECT_EQ(mac.dialog_width, 760);
    EXPECT_EQ(mac.primary_button_object_name, "pickerPrimaryButton");
    EXPECT_EQ(mac.intro_text, "Choose a Dropbox folder for this run.");
    // The provider name is left out here, and the text then speaks of Google Drive.
    const auto other = picker_platform_profile(QStringLiteral("linux"));
    EXPECT_EQ(other.dialog_height, 460);
    EXPECT_EQ(other.secondary_button_object_name, "secondaryButton");
    EXPECT_EQ(other.intro_text, "Choose a Google Drive folder for this run.");
}

// The application's stylesheet gives each profile's button names their look.
TEST(PickerProfile, TheStylesheetPaintsEachProfilesButtons) {
    const QString stylesheet = shell::warm_blue_stylesheet();
    const struct {
        const char* platform;
        const char* primary_fill;
        const char* secondary_border;
    } cases[] = {
        {"darwin", "#0a84ff", "#c7c7cc"},
        {"linux", "#0d6efd", "#c7d7ee"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        const auto profile = picker_platform_profile(QString::fromLatin1(c.platform));
        // Paints one button off screen. The object name picks the stylesheet rules, and the fixed
        // size of 96 by 32 keeps the sampled points in the same place for each profile.
        const auto paint = [&](const QString& name) {
            QPushButton button(QStringLiteral("Choose"));
            button.setObjectName(name);
            button.setStyleSheet(stylesheet);
            button.resize(96, 32);
            return button.grab().toImage();
        };
        const QImage primary = paint(profile.primary_button_object_name);
        // Four pixels in from the left at half height is inside the border and clear of the
        // centred text, so this reads the fill.
        EXPECT_EQ(primary.pixelColor(4, 16), QColor(QString::fromLatin1(c.primary_fill)));
        const QImage secondary = paint(profile.secondary_button_object_name);
        // Column 0 is the button's outer edge, so this reads the border and not the fill.
        EXPECT_EQ(secondary.pixelColor(0, 16), QColor(QString::fromLatin1(c.secondary_border)));
    }
}

} // namespace
} // namespace quillmere::storage::ui::testing

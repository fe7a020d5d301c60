/*
 * Drives the Google Drive folder picker through its widgets against a fake account, and checks
 * what it lists, which location it returns and when it sends a create request. The fixture
 * constructor seeds two shared drives and a small tree under root before a test body runs. Tests
 * that open a picker store a sign-in first, and open_picker() waits for the first load, so the
 * widgets can be read at once. Folder name answers come from the scripted dialogs, and requests
 * are counted in the fake's API log.
 */
#include "picker_fixture.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace quillmere::storage::ui::testing {
namespace {

class GoogleDrivePickerTest : public PickerTest {
protected:
    GoogleDrivePickerTest() {
        google_.fake.add_shared_drive("drive-team", "Team");
        google_.fake.add_shared_drive("drive-archive", "Archive");
        reports_ = google_.fake.add_folder("root", "Reports");
        // A plain file beside the folder: the listing test expects only "Reports", so it also
        // proves that files are left out.
        google_.fake.add_file("root", "notes.txt", "a file");
        google_.fake.add_folder(reports_, "2024");
        google_.fake.add_folder("drive-team", "Plans", std::string("drive-team"));
    }

    std::unique_ptr<CloudFolderPickerDialog> open_picker() {
        auto dialog = google_picker();
        dialog->show();
        EXPECT_TRUE(wait_idle(*dialog));
        return dialog;
    }

    // Counts over the whole life of the fake, so compare it with an earlier reading.
    std::size_t folder_creations() const { return google_.fake.api().requests_to("POST", "/drive/v3/files").size(); }

    std::string reports_;
};

TEST_F(GoogleDrivePickerTest, WithTheFlagOffNothingIsShownOrRead) {
    auto services = google_services();
    services.cloud_enabled = false;
    // No client made means the call ended before it used the factory.
    EXPECT_FALSE(choose_google_drive_folder({.write_access = true, .services = services}).has_value());
    EXPECT_EQ(clients_made_, 0);
}

TEST_F(GoogleDrivePickerTest, ListsMyDriveThenTheSharedDrives) {
    google_.store_sign_in();
    auto picker = open_picker();
    EXPECT_EQ(list_texts(picker->sidebar()), QStringList({"My Drive", "Team", "Archive"}));
    EXPECT_EQ(list_texts(picker->folder_list()), QStringList({"Reports"}));
    EXPECT_EQ(picker->windowTitle(), "Choose Google Drive Folder");
}

TEST_F(GoogleDrivePickerTest, TheChosenFolderKeepsItsSharedDriveAsContainer) {
    google_.store_sign_in();
    {
        auto picker = open_picker();
        // Row 0 is My Drive and the shared drives follow in the order they were added, so row 1 is
        // "Team".
        picker->sidebar()->setCurrentRow(1);
        ASSERT_TRUE(wait_idle(*picker));
        EXPECT_EQ(picker->path_label()->text(), "Team");
        picker->folder_list()->setCurrentRow(0);
        picker->choose_button()->click();
        // The location is not expected straight after the click, so events are processed until it
        // is there.
        ASSERT_TRUE(wait_until([&] { return picker->selected_location().has_value(); }));
        EXPECT_EQ(picker->selected_location()->display_name(), "Google Drive: Plans");
        EXPECT_EQ(picker->selected_location()->container_id(), QStringLiteral("drive-team"));
        EXPECT_EQ(picker->selected_location()->account_id(), QStringLiteral("person@example.com"));
    }
    {
        auto picker = open_picker();
        ASSERT_TRUE(open_folder(*picker, "Reports"));
        EXPECT_EQ(picker->breadcrumb_texts(), QStringList({"My Drive", "›", "Reports"}));
        // The test selects no row after opening "Reports", so the click must choose the open
        // folder itself.
        picker->choose_button()->click();
        ASSERT_TRUE(wait_until([&] { return picker->selected_location().has_value(); }));
        EXPECT_EQ(picker->selected_location()->root_id(), QString::fromStdString(reports_));
        EXPECT_FALSE(picker->selected_location()->container_id().has_value());
    }
}

TEST_F(GoogleDrivePickerTest, NewFolderRefusesBlankAndTakenNamesBeforeAskingGoogle) {
    google_.store_sign_in();
    auto picker = open_picker();
    const auto before = folder_creations();
    // Each click takes one answer: blank, taken, Cancel, then a name that differs only in case.
    // The first three clicks leave two warnings, because Cancel gives none.
    dialogs_->names = {QStringLiteral("  "), QStringLiteral("Reports"), std::nullopt, QStringLiteral("reports")};
    picker->new_folder_button()->click();
    picker->new_folder_button()->click();
    picker->new_folder_button()->click();
    EXPECT_EQ(folder_creations(), before);
    ASSERT_EQ(dialogs_->warnings.size(), 2u);
    EXPECT_EQ(dialogs_->warnings[0],
              std::make_pair(QStringLiteral("Create Google Drive Folder"), QStringLiteral("Enter a folder name.")));
    EXPECT_EQ(dialogs_->warnings[1].second,
              "A folder with that name already exists here. Choose a different name.");

    // The check is exact: another case goes to Google.
    picker->new_folder_button()->click();
    ASSERT_TRUE(wait_idle(*picker));
    EXPECT_EQ(folder_creations(), before + 1);
    // A created folder is also opened, so it ends both the path and the stack.
    EXPECT_EQ(picker->path_label()->text(), "My Drive / reports");
    EXPECT_EQ(picker->stack().back().name, "reports");
}

} // namespace
} // namespace quillmere::storage::ui::testing

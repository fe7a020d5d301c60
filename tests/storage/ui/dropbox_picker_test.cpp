#include "picker_fixture.h"

#include "errors/storage_error.h"
#include "shell/core/app_platform_dirs.h"
#include "shell/observability/app_log.h"
#include "shell/ui/dialog_test_helpers.h"

#include <QListWidget>
#include <QPushButton>
#include <QTimer>

namespace quillmere::storage::ui::testing {
namespace {

using quillmere::testing::DropboxCallbackPortLock;

class DropboxPickerTest : public PickerTest {
protected:
    DropboxPickerTest() {
        dropbox_.fake.add_folder("/Work/2024/Q1");
        dropbox_.fake.add_folder("/Home");
        dropbox_.fake.add_file("/Work/readme.txt", "not a folder");
    }

    std::unique_ptr<DropboxFolderPickerDialog> open_picker(std::optional<StorageLocation> initial = std::nullopt,
                                                           bool allow_create = true) {
        auto dialog = std::make_unique<DropboxFolderPickerDialog>(allow_create, std::move(initial), dropbox_services());
        dialog->show();
        EXPECT_TRUE(wait_idle(*dialog));
        return dialog;
    }

    static StorageLocation dropbox_location(const QString& path) {
        return StorageLocation(QStringLiteral("dropbox"), path, QStringLiteral("Dropbox: ") + path,
                               {.account_id = QStringLiteral("dbid:fake-account")});
    }
};

TEST_F(DropboxPickerTest, SignsInOnFirstOpenAwayFromTheGuiThread) {
    DropboxCallbackPortLock port;
    auto picker = open_picker();

    // Read first: the test's own look into the store below counts as a GUI thread call.
    EXPECT_EQ(dropbox_.secret_store->calls_on_main_thread(), 0);
    EXPECT_EQ(dropbox_.browser->opened(), 1);
    EXPECT_TRUE(dropbox_.has_stored_sign_in());
    EXPECT_EQ(picker->account_label()->text(), "Connected account: Pat Example (pat@example.com)");
    EXPECT_EQ(list_texts(picker->sidebar()), QStringList({"Dropbox"}));
    EXPECT_EQ(list_texts(picker->folder_list()), QStringList({"Home", "Work"}));
    EXPECT_EQ(picker->path_label()->text(), "Dropbox");
    EXPECT_EQ(clients_made_, 1);
    EXPECT_EQ(clients_made_on_gui_thread_, 0);
    EXPECT_TRUE(dialogs_->warnings.empty());
}

TEST_F(DropboxPickerTest, WalksDownByDoubleClickAndBackByBreadcrumbs) {
    dropbox_.store_sign_in();
    auto picker = open_picker();

    ASSERT_TRUE(open_folder(*picker, "Work"));
    // Files are never listed.
    EXPECT_EQ(list_texts(picker->folder_list()), QStringList({"2024"}));
    ASSERT_TRUE(open_folder(*picker, "2024"));
    EXPECT_EQ(picker->path_label()->text(), "Dropbox / Work / 2024");
    EXPECT_EQ(picker->breadcrumb_texts(), QStringList({"Dropbox", "›", "Work", "›", "2024"}));

    picker->breadcrumb_button(1)->click();
    ASSERT_TRUE(wait_idle(*picker));
    EXPECT_EQ(picker->path_label()->text(), "Dropbox / Work");
    EXPECT_EQ(picker->breadcrumb_texts(), QStringList({"Dropbox", "›", "Work"}));
    EXPECT_EQ(list_texts(picker->folder_list()), QStringList({"2024"}));

    // Without a selected row the open folder is chosen.
    picker->choose_button()->click();
    ASSERT_TRUE(wait_until([&] { return picker->selected_location().has_value(); }));
    EXPECT_EQ(picker->result(), QDialog::Accepted);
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
    const Case cases[] = {
        {dropbox_location("/Work/2024"), "Dropbox / Work / 2024"},
        {dropbox_location("/Work/2023/Q4"), "Dropbox / Work"},
        {dropbox_location("root"), "Dropbox"},
        {StorageLocation(QStringLiteral("google_drive"), QStringLiteral("/Work"), QStringLiteral("Google Drive: Work")),
         "Dropbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path_label);
        auto picker = open_picker(c.initial);
        EXPECT_EQ(picker->path_label()->text(), c.path_label);
        EXPECT_EQ(picker->sidebar()->currentRow(), 0);
        picker->reject();
    }
}

TEST_F(DropboxPickerTest, NewFolderIgnoresABlankNameAndShowsTheConflict) {
    dropbox_.store_sign_in();
    auto picker = open_picker();
    ASSERT_TRUE(open_folder(*picker, "Work"));
    const auto creations = [&] { return dropbox_.fake.api().requests_to("POST", "/2/files/create_folder_v2").size(); };

    dialogs_->names = {QStringLiteral("   "), std::nullopt, QStringLiteral("2024"), QStringLiteral(" Reports ")};
    picker->new_folder_button()->click();  // blank
    picker->new_folder_button()->click();  // cancelled
    EXPECT_EQ(creations(), 0u);
    EXPECT_TRUE(dialogs_->warnings.empty());
    EXPECT_EQ(dialogs_->prompts.front(), "Create Dropbox Folder");

    picker->new_folder_button()->click();  // taken
    ASSERT_TRUE(wait_idle(*picker));
    ASSERT_EQ(dialogs_->warnings.size(), 1u);
    EXPECT_EQ(dialogs_->warnings[0].first, "Dropbox");
    EXPECT_FALSE(dialogs_->warnings[0].second.isEmpty());
    EXPECT_EQ(picker->path_label()->text(), "Dropbox / Work");

    picker->new_folder_button()->click();
    ASSERT_TRUE(wait_idle(*picker));
    EXPECT_TRUE(dropbox_.fake.item("/Work/Reports").has_value());
    EXPECT_EQ(picker->path_label()->text(), "Dropbox / Work / Reports");
    EXPECT_TRUE(list_texts(picker->folder_list()).isEmpty());
}

TEST_F(DropboxPickerTest, ANewFolderInASelectedSubfolderKeepsTheRealPath) {
    dropbox_.store_sign_in();
    auto picker = open_picker();
    ASSERT_TRUE(open_folder(*picker, "Work"));
    picker->folder_list()->setCurrentRow(0);  // 2024, selected but not opened
    dialogs_->names = {QStringLiteral("Q2")};
    picker->new_folder_button()->click();
    ASSERT_TRUE(wait_idle(*picker));
    EXPECT_TRUE(dropbox_.fake.item("/Work/2024/Q2").has_value());
    EXPECT_EQ(picker->path_label()->text(), "Dropbox / Work / 2024 / Q2");
}

TEST_F(DropboxPickerTest, ALaterListingFailureWarnsAndLeavesThePickerUsable) {
    dropbox_.store_sign_in();
    auto picker = open_picker();
    dropbox_.fake.api().enqueue(
        "POST", "/2/files/list_folder",
        quillmere::testing::FakeHttpReply::json(
            409, R"({"error_summary": "path/not_found/..", "error": {".tag": "path", "path": {".tag": "not_found"}}})"));
    ASSERT_TRUE(open_folder(*picker, "Work"));
    ASSERT_EQ(dialogs_->warnings.size(), 1u);
    EXPECT_EQ(dialogs_->warnings[0].first, "Dropbox");
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->path_label()->text(), "Dropbox");
    EXPECT_EQ(picker->breadcrumb_texts(), QStringList({"Dropbox"}));

    ASSERT_TRUE(open_folder(*picker, "Home"));
    EXPECT_EQ(picker->path_label()->text(), "Dropbox / Home");
    EXPECT_TRUE(picker->choose_button()->isEnabled());
}

TEST_F(DropboxPickerTest, CancelDuringTheSignInClosesAtOnce) {
    DropboxCallbackPortLock port;
    // The sign-in waits for the browser, which comes back only when the test says.
    dropbox_.browser->follow = false;
    dropbox_.sign_in_timeout = std::chrono::minutes(10);
    dropbox_.fake.set_consent(quillmere::testing::FakeDropboxConsent::Deny);
    DropboxFolderPickerDialog picker(true, std::nullopt, dropbox_services());
    picker.show();
    ASSERT_TRUE(wait_until([&] { return dropbox_.browser->opened() == 1; }));
    EXPECT_FALSE(picker.choose_button()->isEnabled());
    EXPECT_TRUE(picker.cancel_button()->isEnabled());

    // Closed while the sign-in still waits: the cancel did not wait for it.
    picker.cancel_button()->click();
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(picker.result(), QDialog::Rejected);
    EXPECT_FALSE(picker.selected_location());
    EXPECT_EQ(surviving_picker_workers(), 1);

    // The sign-in runs on until the browser comes back, and its failure is still told.
    dropbox_.browser->come_back();
    ASSERT_TRUE(wait_until([] { return surviving_picker_workers() == 0; }));
    ASSERT_TRUE(wait_until([&] { return !dialogs_->warnings.empty(); }));
    EXPECT_EQ(dialogs_->warnings[0].first, "Dropbox");
    EXPECT_FALSE(picker.selected_location());
}

TEST_F(DropboxPickerTest, ChoosingThroughTheEntryPointReturnsTheLocation) {
    dropbox_.store_sign_in();
    auto services = dropbox_services();
    QTimer::singleShot(0, [] {
        shell::testing::on_next_dialog([](QDialog* shown) {
            auto* picker = qobject_cast<DropboxFolderPickerDialog*>(shown);
            if (picker == nullptr || !wait_idle(*picker)) return shown->reject();
            picker->choose_button()->click();
        });
    });
    const auto chosen = choose_dropbox_folder({.write_access = false, .services = services});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->provider(), "dropbox");
    EXPECT_EQ(chosen->display_name(), "Dropbox: /");
}

TEST_F(DropboxPickerTest, APickerThatCannotOpenWarnsLogsAndReturnsNothing) {
    auto services = dropbox_services();
    services.make_client = [](bool) -> std::unique_ptr<dropbox::DropboxClient> {
        throw StorageError(QStringLiteral("Dropbox client file is missing."));
    };
    const auto chosen = choose_dropbox_folder({.write_access = true, .services = services});
    EXPECT_FALSE(chosen.has_value());
    ASSERT_EQ(dialogs_->warnings.size(), 1u);
    EXPECT_EQ(dialogs_->warnings[0], std::make_pair(QStringLiteral("Dropbox"), QStringLiteral("Dropbox client file is missing.")));
    const auto error_log = observability::error_log_file_path(shell::observability_dir());
    EXPECT_NE(quillmere::testing::read_file(error_log).find("Could not open the Dropbox folder picker."), std::string::npos);
}

TEST(PickerProfile, MacOSHasItsOwnSizesAndButtonStyles) {
    const auto mac = picker_platform_profile(QStringLiteral("darwin"), QStringLiteral("Dropbox"));
    EXPECT_EQ(mac.dialog_width, 760);
    EXPECT_EQ(mac.primary_button_object_name, "pickerPrimaryButton");
    EXPECT_EQ(mac.action_row_stylesheet, MAC_PICKER_ACTION_STYLESHEET);
    EXPECT_EQ(mac.intro_text, "Choose a Dropbox folder for this run.");
    const auto other = picker_platform_profile(QStringLiteral("linux"));
    EXPECT_EQ(other.dialog_height, 460);
    EXPECT_EQ(other.secondary_button_object_name, "secondaryButton");
    EXPECT_TRUE(other.action_row_stylesheet.isEmpty());
    EXPECT_EQ(other.intro_text, "Choose a Google Drive folder for this run.");
}

} // namespace
} // namespace quillmere::storage::ui::testing

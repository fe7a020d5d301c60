// What every provider's picker does the same way, run on each provider over the same folders:
// Work/2024/Q1, Home and the file Work/readme.txt.

#include "picker_fixture.h"

#include "errors/storage_error.h"
#include "shell/core/app_platform_dirs.h"
#include "shell/observability/app_log.h"
#include "shell/ui/dialog_test_helpers.h"

#include <QPushButton>
#include <QTimer>

namespace quillmere::storage::ui::testing {
namespace {

using quillmere::testing::DropboxCallbackPortLock;
using quillmere::testing::FakeHttpReply;

// Gives one provider's expected texts and actions the same names as the other's, so a test body is
// written once and looped. The callbacks capture the fixture and the raw pointers lead into it
// without owning anything, so a case must not outlive the test that asked for it.
struct ProviderCase {
    const char* name;
    QString title;  // of its warnings
    QString root;  // the sidebar's only row and the first breadcrumb
    QString account;
    QString work_display_name;  // of the chosen Work folder's location
    std::function<std::unique_ptr<CloudFolderPickerDialog>()> make;
    // With true, creating the client throws, which exercises the path where the picker can't open.
    std::function<std::optional<StorageLocation>(bool client_fails)> choose;
    std::function<void()> store_sign_in;
    // Makes a single folder listing fail; later listings answer normally again.
    std::function<void()> fail_next_listing;
    quillmere::testing::SignInBrowser* browser;
    std::chrono::milliseconds* sign_in_timeout;
    const quillmere::testing::RecordingSecretStore* secret_store;
};

// Builds the same small tree in both fake services, so one set of expected folder names holds for
// each provider.
class CloudPickerTest : public PickerTest {
protected:
    CloudPickerTest() {
        dropbox_.fake.add_folder("/Work/2024/Q1");
        dropbox_.fake.add_folder("/Home");
        dropbox_.fake.add_file("/Work/readme.txt", "not a folder");
        // The Google fake places items by parent ID, not by path, so the ID returned for Work is
        // needed to put 2024 and the file inside it.
        const std::string work = google_.fake.add_folder("root", "Work");
        google_.fake.add_folder(google_.fake.add_folder(work, "2024"), "Q1");
        google_.fake.add_folder("root", "Home");
        google_.fake.add_file(work, "readme.txt", "not a folder");
    }

    std::vector<ProviderCase> providers() {
        return {
            {.name = "dropbox",
             .title = QStringLiteral("Dropbox"),
             .root = QStringLiteral("Dropbox"),
             .account = QStringLiteral("Connected account: Pat Example (pat@example.com)"),
             .work_display_name = QStringLiteral("Dropbox: /Work"),
             .make = [this] { return dropbox_picker(); },
             .choose =
                 [this](bool client_fails) {
                     auto services = dropbox_services();
                     if (client_fails) {
                         // Throws from the client factory, before there is a client that could
                         // send a request. The services are a local value, so the pickers of later
                         // calls keep their working factory.
                         services.make_client = [](bool) -> std::unique_ptr<dropbox::DropboxClient> {
                             throw StorageError(QStringLiteral("The client file is missing."));
                         };
                     }
                     return choose_dropbox_folder({.write_access = true, .services = services});
                 },
             .store_sign_in = [this] { dropbox_.store_sign_in(); },
             .fail_next_listing =
                 [this] {
                     // Dropbox reports a missing path as a 409 with a tagged error body, whereas
                     // the Google case below uses a plain 404. Both must end in the same behaviour
                     // of the picker.
                     dropbox_.fake.api().enqueue("POST", "/2/files/list_folder",
                                                 FakeHttpReply::json(409, R"({"error_summary": "path/not_found/..",
                                                     "error": {".tag": "path", "path": {".tag": "not_found"}}})"));
                 },
             .browser = dropbox_.browser.get(),
             .sign_in_timeout = &dropbox_.sign_in_timeout,
             .secret_store = dropbox_.secret_store.get()},
            {.name = "google_drive",
             .title = QStringLiteral("Google Drive"),
             .root = QStringLiteral("My Drive"),
             .account = QStringLiteral("Connected account: Pat Example (person@example.com)"),
             .work_display_name = QStringLiteral("Google Drive: Work"),
             .make = [this] { return google_picker(); },
             .choose =
                 [this](bool client_fails) {
                     auto services = google_services();
                     if (client_fails) {
                         services.make_client = [](bool) -> std::unique_ptr<google_drive::GoogleDriveClient> {
                             throw StorageError(QStringLiteral("The client file is missing."));
                         };
                     }
                     return choose_google_drive_folder({.write_access = true, .services = services});
                 },
             .store_sign_in = [this] { google_.store_sign_in(); },
             .fail_next_listing =
                 [this] {
                     // Folder listings go through the general files endpoint, so the failure is
                     // queued for that path.
                     google_.fake.api().enqueue(
                         "GET", "/drive/v3/files",
                         FakeHttpReply::json(404, R"({"error": {"code": 404, "message": "File not found"}})"));
                 },
             .browser = google_.browser.get(),
             .sign_in_timeout = &google_.sign_in_timeout,
             .secret_store = google_.secret_store.get()},
        };
    }

    std::unique_ptr<CloudFolderPickerDialog> open(const ProviderCase& provider) {
        auto dialog = provider.make();
        dialog->show();
        // EXPECT rather than ASSERT, because a GoogleTest ASSERT can't be used in a function that
        // returns a value.
        EXPECT_TRUE(wait_idle(*dialog));
        return dialog;
    }
};

TEST_F(CloudPickerTest, SignsInOnFirstOpenAwayFromTheGuiThread) {
    // Taken before the first sign-in and held over the whole loop, since these pickers really go
    // through the browser callback. Tests that store a sign-in first do without it.
    DropboxCallbackPortLock port;
    for (const auto& provider : providers()) {
        SCOPED_TRACE(provider.name);
        // The counter belongs to the fixture and would otherwise add up over the providers. The
        // count for the GUI thread is left alone: it must stay at zero for all of them together.
        clients_made_ = 0;
        auto picker = open(provider);

        // Read first: the test's own look into the store below counts as a GUI thread call.
        EXPECT_EQ(provider.secret_store->calls_on_main_thread(), 0);
        EXPECT_EQ(provider.browser->opened(), 1);
        EXPECT_EQ(picker->account_label()->text(), provider.account);
        EXPECT_EQ(list_texts(picker->sidebar()), QStringList({provider.root}));
        // Files are never listed.
        EXPECT_EQ(list_texts(picker->folder_list()), QStringList({"Home", "Work"}));
        EXPECT_EQ(picker->path_label()->text(), provider.root);
        // Sign-in, account label and first listing share one client.
        EXPECT_EQ(clients_made_, 1);
        EXPECT_EQ(clients_made_on_gui_thread_, 0);
        EXPECT_TRUE(dialogs_->warnings.empty());
    }
    // Asked only after the loop, because looking into the store from here is itself a call on the
    // main thread and would spoil the zero checked above.
    EXPECT_TRUE(dropbox_.has_stored_sign_in());
    EXPECT_TRUE(google_.has_stored_sign_in());
}

TEST_F(CloudPickerTest, WalksDownByDoubleClickAndBackByBreadcrumbs) {
    for (const auto& provider : providers()) {
        SCOPED_TRACE(provider.name);
        // With a stored sign-in the picker opens without going to the browser.
        provider.store_sign_in();
        auto picker = open(provider);
        const QString root = provider.root;

        ASSERT_TRUE(open_folder(*picker, "Work"));
        EXPECT_EQ(list_texts(picker->folder_list()), QStringList({"2024"}));
        ASSERT_TRUE(open_folder(*picker, "2024"));
        EXPECT_EQ(picker->path_label()->text(), root + " / Work / 2024");
        EXPECT_EQ(picker->breadcrumb_texts(), QStringList({root, "›", "Work", "›", "2024"}));

        // Buttons are counted without the "›" separators that breadcrumb_texts() includes: 0 is
        // the root, 1 is Work and 2 is 2024. In the list of texts Work has index 2.
        picker->breadcrumb_button(1)->click();
        ASSERT_TRUE(wait_idle(*picker));
        EXPECT_EQ(picker->path_label()->text(), root + " / Work");
        // Going back cuts the trail after the clicked folder; 2024 does not stay behind as a
        // forward step.
        EXPECT_EQ(picker->breadcrumb_texts(), QStringList({root, "›", "Work"}));
        EXPECT_EQ(list_texts(picker->folder_list()), QStringList({"2024"}));

        // Without a selected row the open folder is chosen.
        picker->choose_button()->click();
        // The location isn't there as soon as the click returns, so the test waits for it before
        // it reads the result.
        ASSERT_TRUE(wait_until([&] { return picker->selected_location().has_value(); }));
        EXPECT_EQ(picker->result(), QDialog::Accepted);
        EXPECT_EQ(picker->selected_location()->display_name(), provider.work_display_name);
    }
}

TEST_F(CloudPickerTest, ALaterListingFailureWarnsAndLeavesThePickerUsable) {
    for (const auto& provider : providers()) {
        SCOPED_TRACE(provider.name);
        provider.store_sign_in();
        auto picker = open(provider);
        dialogs_->warnings.clear();
        // Queued only once the picker is open. Any earlier, the listing of the root would use up
        // the failure and the wrong step would be tested.
        provider.fail_next_listing();
        // True here although the listing fails, so the result says that the attempt has ended, not
        // that the folder was opened.
        ASSERT_TRUE(open_folder(*picker, "Work"));
        ASSERT_EQ(dialogs_->warnings.size(), 1u);
        EXPECT_EQ(dialogs_->warnings[0].first, provider.title);
        EXPECT_TRUE(picker->isVisible());
        // The path and breadcrumbs move on only after a listing succeeds, so a failed one leaves
        // the picker where it was.
        EXPECT_EQ(picker->path_label()->text(), provider.root);
        EXPECT_EQ(picker->breadcrumb_texts(), QStringList({provider.root}));

        // The queued failure has been used up, so this listing succeeds and shows that the picker
        // recovered.
        ASSERT_TRUE(open_folder(*picker, "Home"));
        EXPECT_EQ(picker->path_label()->text(), provider.root + " / Home");
        EXPECT_TRUE(picker->choose_button()->isEnabled());
    }
}

// Closing the picker during the browser sign-in cancels the sign-in itself: its callback port is free for
// the next picker at once, not held until the wait for the browser runs out, and nothing is told.
TEST_F(CloudPickerTest, CancelDuringTheSignInClosesAtOnceAndFreesTheCallbackPort) {
    DropboxCallbackPortLock port;
    for (const auto& provider : providers()) {
        SCOPED_TRACE(provider.name);
        // The person never finishes in the browser.
        provider.browser->follow = false;
        *provider.sign_in_timeout = std::chrono::minutes(10);  // longer than any wait below
        // Made by hand rather than through open(), which waits for the picker to become idle; that
        // can't happen while the sign-in is pending.
        auto picker = provider.make();
        picker->show();
        ASSERT_TRUE(wait_until([&] { return provider.browser->opened() == 1; }));
        // There is no folder to choose before the sign-in ends, but cancelling has to be possible
        // from the start.
        EXPECT_FALSE(picker->choose_button()->isEnabled());
        EXPECT_TRUE(picker->cancel_button()->isEnabled());

        picker->cancel_button()->click();
        // Checked straight after the click with no waiting between, so closing can't depend on the
        // worker finishing first.
        EXPECT_FALSE(picker->isVisible());
        EXPECT_EQ(picker->result(), QDialog::Rejected);
        EXPECT_FALSE(picker->selected_location());

        // The worker may outlive the closed dialog for a moment. Reaching zero here, with a
        // ten-minute sign-in timeout, shows that the sign-in was cancelled and did not simply run
        // out.
        ASSERT_TRUE(wait_until([] { return surviving_picker_workers() == 0; }));
        // Delivers what the finished worker may have posted to this thread, so that a late warning
        // would be caught by the next check.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialogs_->warnings.empty());

        // The next picker signs in on the same port.
        provider.browser->follow = true;
        auto again = open(provider);
        // The count covers both pickers: one page for the cancelled sign-in and one for this.
        EXPECT_EQ(provider.browser->opened(), 2);
        EXPECT_TRUE(dialogs_->warnings.empty());
        EXPECT_EQ(again->account_label()->text(), provider.account);
    }
}

TEST_F(CloudPickerTest, ChoosingThroughTheEntryPointReturnsTheLocation) {
    for (const auto& provider : providers()) {
        SCOPED_TRACE(provider.name);
        provider.store_sign_in();
        // The entry point doesn't return until its dialog closes, so the click has to be arranged
        // beforehand. The timer runs once an event loop is turning.
        QTimer::singleShot(0, [] {
            shell::testing::on_next_dialog([](QDialog* shown) {
                auto* picker = qobject_cast<CloudFolderPickerDialog*>(shown);
                // Rejecting on failure lets the entry point return without a location, so the test
                // fails instead of hanging in an open dialog.
                if (picker == nullptr || !wait_idle(*picker)) return shown->reject();
                picker->choose_button()->click();
            });
        });
        const auto chosen = provider.choose(false);
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->provider(), provider.name);
        EXPECT_TRUE(dialogs_->warnings.empty());
    }
}

TEST_F(CloudPickerTest, APickerThatCannotOpenWarnsLogsAndReturnsNothing) {
    // Both providers write to the same error log, which is read back after each attempt.
    const auto error_log = observability::error_log_file_path(shell::observability_dir());
    for (const auto& provider : providers()) {
        SCOPED_TRACE(provider.name);
        dialogs_->warnings.clear();
        EXPECT_FALSE(provider.choose(true).has_value());
        ASSERT_EQ(dialogs_->warnings.size(), 1u);
        EXPECT_EQ(dialogs_->warnings[0], std::make_pair(provider.title, QStringLiteral("The client file is missing.")));
        // The log isn't emptied between providers, but the searched text includes the provider's
        // title, so an entry from the earlier one can't satisfy this check.
        EXPECT_NE(quillmere::testing::read_file(error_log).find("Could not open the " + provider.title.toStdString() +
                                                                " folder picker."),
                  std::string::npos);
    }
}

} // namespace
} // namespace quillmere::storage::ui::testing

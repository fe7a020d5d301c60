/*
 * Operates the managed network settings dialog and the help dialog while they are open, by way of
 * handlers registered before a dialog is shown. A test edits the override field and clicks
 * buttons, reads the labels back with shown_in(), and compares them with what storage reports.
 * Error messages and the file picker go to FakeDialogs, so a test can preset the chosen file and
 * inspect the messages afterwards. The bundle in use depends on the saved override, two
 * environment variables and a trustset file, and the tests vary these to reach the dialog's
 * different states.
 */
#include "folder_sync/ui/help_menu.h"
#include "folder_sync/ui/network_settings_dialog.h"

#include "base/paths.h"
#include "folder_sync/ui/help_fakes.h"
#include "shell/ui/dialog_test_helpers.h"
#include "support/temp_env.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace quillmere::folder_sync::ui {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;
using shell::testing::on_next_dialog;

// What the dialog shows, read off its widgets.
struct Shown {
    QString source;
    QString bundle;
    QString stored;
    QString field;
    QString status;
};

Shown shown_in(QDialog* dialog) {
    // Widgets are found by object name, and labels that share a name by their order: the first
    // dialogValue is the source, the second the bundle. Renaming or reordering them in the dialog
    // breaks this reader.
    const QList<QLabel*> values = dialog->findChildren<QLabel*>(QStringLiteral("dialogValue"));
    QLabel* stored = dialog->findChild<QLabel*>(QStringLiteral("dialogSummary"));
    QLabel* status = dialog->findChildren<QLabel*>(QStringLiteral("mutedLabel")).value(0);
    return {values.value(0)->text(), values.value(1)->text(), stored->text(),
            dialog->findChild<QLineEdit*>(QStringLiteral("caBundleOverrideInput"))->text(), status->text()};
}

void click(QDialog* dialog, const char* label) {
    QPushButton* button = shell::testing::button_with_text(dialog, QString::fromUtf8(label));
    // A failed ASSERT leaves only this helper, so the calling test goes on after a missing button.
    ASSERT_NE(button, nullptr) << label;
    button->click();
}

class NetworkSettingsTest : public ::testing::Test {
protected:
    NetworkSettingsTest() {
        // Either variable, if set on the machine that runs the tests, could change which source
        // the dialog shows where the trustset is expected.
        env_.unset("QUILLMERE_CA_BUNDLE");
        env_.unset("SSL_CERT_FILE");
        // This header line is enough for the file to be accepted as an override in these tests.
        bundle_ = dir_.write("company.pem", "-----BEGIN CERTIFICATE-----\n");
        trustset_ = dir_.write("trustset.crt", "public");
        host_.dialogs = dialogs_;
        host_.ca_bundle = {.parameters_db = dir_.path() / "state.sqlite", .trustset = trustset_};
    }

    // Opens the dialog through the window's handler and runs `act` on it while it is shown.
    void with_dialog(const std::function<void(QDialog*)>& act) {
        bool ran = false;
        // The handler has to be registered first, as showing the dialog does not return until
        // reject() closes it. ran catches the case where no dialog appeared, in which the checks
        // inside act would be skipped unnoticed.
        on_next_dialog([&](QDialog* dialog) {
            act(dialog);
            ran = true;
            dialog->reject();
        });
        show_folder_sync_network_settings(host_, nullptr);
        ASSERT_TRUE(ran);
    }

    QString stored_now() {
        // Asks storage directly, so a dialog that only updates its labels does not pass. No saved
        // override reads as an empty string.
        return storage::google_drive::google_drive_ca_bundle_status(host_.ca_bundle)
            .stored_override_path.value_or(QString());
    }

    ScopedEnv env_;
    TempDir dir_;
    fs::path bundle_;
    fs::path trustset_;
    std::shared_ptr<testing::FakeDialogs> dialogs_ = std::make_shared<testing::FakeDialogs>();
    FolderSyncHelpHost host_;
};

TEST_F(NetworkSettingsTest, SaveThenClearUpdatesTheShownStateAndTheStoredPath) {
    const QString bundle = base::to_qstring(bundle_);
    const QString trustset = base::to_qstring(trustset_);
    with_dialog([&](QDialog* dialog) {
        EXPECT_EQ(shown_in(dialog).stored, QStringLiteral("No saved override."));
        // The leading spaces must be gone from both the shown and the stored path after saving.
        dialog->findChild<QLineEdit*>(QStringLiteral("caBundleOverrideInput"))->setText(QStringLiteral("  ") + bundle);
        click(dialog, "Save override");
        const Shown saved = shown_in(dialog);
        EXPECT_EQ(saved.source, QStringLiteral("saved_override"));
        EXPECT_EQ(saved.bundle, bundle);
        EXPECT_EQ(saved.stored, QStringLiteral("Using saved override: ") + bundle);
        EXPECT_EQ(saved.field, bundle);
        EXPECT_EQ(saved.status, QStringLiteral("Saved CA bundle override."));
        EXPECT_EQ(stored_now(), bundle);

        // Clear discards what was typed along with the stored path.
        dialog->findChild<QLineEdit*>(QStringLiteral("caBundleOverrideInput"))->setText(QStringLiteral("/typed.pem"));
        click(dialog, "Clear override");
        const Shown cleared = shown_in(dialog);
        // With the override gone and both variables unset, the trustset is the source that
        // remains.
        EXPECT_EQ(cleared.source, QStringLiteral("trustset"));
        EXPECT_EQ(cleared.bundle, trustset);
        EXPECT_EQ(cleared.stored, QStringLiteral("No saved override."));
        EXPECT_EQ(cleared.field, QString());
        EXPECT_EQ(cleared.status, QStringLiteral("Cleared CA bundle override."));
        EXPECT_EQ(stored_now(), QString());
    });
    EXPECT_TRUE(dialogs_->messages.empty());
}

TEST_F(NetworkSettingsTest, AnInvalidPathIsRefusedWithItsMessageAndStoresNothing) {
    const struct {
        QString typed;
        QString summary;
    } cases[] = {
        {QString(), QStringLiteral("Configured CA bundle was not found: ")},
        {base::to_qstring(dir_.path() / "missing.pem"),
         QStringLiteral("Configured CA bundle was not found: ") +
             base::to_qstring(dir_.path() / "missing.pem")},
    };
    for (const auto& c : cases) {
        // Cleared per case, so that the single message expected below belongs to the case at hand.
        dialogs_->messages.clear();
        with_dialog([&](QDialog* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("caBundleOverrideInput"))->setText(c.typed);
            click(dialog, "Save override");
            const Shown after = shown_in(dialog);
            EXPECT_EQ(after.field, c.typed); // the dialog stays as it was
            // The refusal is reported through the host's dialogs and not in this label, which
            // stays empty.
            EXPECT_EQ(after.status, QString());
            EXPECT_EQ(after.stored, QStringLiteral("No saved override."));
        });
        ASSERT_EQ(dialogs_->messages.size(), 1u) << c.typed.toStdString();
        EXPECT_EQ(dialogs_->messages[0].window_title, QStringLiteral("Managed Network Settings"));
        EXPECT_EQ(dialogs_->messages[0].title, QStringLiteral("The CA bundle override could not be saved."));
        EXPECT_EQ(dialogs_->messages[0].summary, c.summary);
        EXPECT_EQ(stored_now(), QString());
    }
}

TEST_F(NetworkSettingsTest, ASavedOverrideWhoseFileIsGoneFallsBackToTheEnvironment) {
    const QString bundle = base::to_qstring(bundle_);
    // Saved while the file still exists, because a path to a missing file is refused. Deleting the
    // file afterwards leaves a stored override that cannot be used.
    storage::google_drive::save_google_drive_ca_bundle_override(bundle, host_.ca_bundle);
    fs::remove(bundle_);
    const fs::path env_bundle = dir_.write("env.pem", "env");
    env_.set("SSL_CERT_FILE", env_bundle.string());
    with_dialog([&](QDialog* dialog) {
        const Shown shown = shown_in(dialog);
        // The variable comes before the trustset, which is present here as well.
        EXPECT_EQ(shown.source, QStringLiteral("SSL_CERT_FILE"));
        EXPECT_EQ(shown.bundle, base::to_qstring(env_bundle));
        EXPECT_EQ(shown.stored,
                  QStringLiteral(
                      "Saved override is currently unavailable and Quillmere fell back to another source: ") +
                      bundle);
        // The field keeps the saved path although another bundle is in use.
        EXPECT_EQ(shown.field, bundle);
    });
}

TEST_F(NetworkSettingsTest, AnEnvironmentBundleThatIsMissingStillOpensAndAValidOverrideMendsIt) {
    const QString missing = base::to_qstring(dir_.path() / "gone.pem");
    env_.set("QUILLMERE_CA_BUNDLE", missing.toStdString());
    with_dialog([&](QDialog* dialog) {
        const Shown broken = shown_in(dialog);
        // Unlike a missing saved override, a missing file named by QUILLMERE_CA_BUNDLE is not
        // passed over in favour of the trustset: the dialog opens without a source and gives the
        // reason in the bundle label.
        EXPECT_EQ(broken.source, QStringLiteral("Unavailable"));
        EXPECT_EQ(broken.bundle, QStringLiteral("Configured CA bundle was not found: ") + missing);
        dialog->findChild<QLineEdit*>(QStringLiteral("caBundleOverrideInput"))
            ->setText(base::to_qstring(bundle_));
        click(dialog, "Save override");
        // The variable still names the missing file, so this also shows that a saved override
        // takes precedence over it.
        EXPECT_EQ(shown_in(dialog).source, QStringLiteral("saved_override"));
    });
}

TEST_F(NetworkSettingsTest, BrowseStartsAtTheTypedPathAndOnlyAChosenFileReplacesIt) {
    with_dialog([&](QDialog* dialog) {
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("caBundleOverrideInput"));
        field->setText(QStringLiteral("  /etc/ssl/ "));
        // An empty choice stands for a cancelled picker, after which the field keeps its text,
        // spaces included. The start path is trimmed, and both clicks start at /etc/ssl/ because
        // the first one left the field alone.
        dialogs_->chosen_file = QString();
        click(dialog, "Browse\u2026");
        EXPECT_EQ(field->text(), QStringLiteral("  /etc/ssl/ "));
        dialogs_->chosen_file = QStringLiteral("/etc/ssl/company.pem");
        click(dialog, "Browse\u2026");
        EXPECT_EQ(field->text(), QStringLiteral("/etc/ssl/company.pem"));
    });
    EXPECT_EQ(dialogs_->browse_starts, (QStringList{"/etc/ssl/", "/etc/ssl/"}));
    EXPECT_EQ(stored_now(), QString()); // nothing is stored until Save
}

TEST_F(NetworkSettingsTest, TheHelpDialogOpensTheLinksAndTheNetworkDialogAboveItself) {
    QStringList opened;
    host_.open_docs = [&] { opened.append(QStringLiteral("docs")); };
    host_.open_website = [&] { opened.append(QStringLiteral("website")); };
    host_.open_support = [&] { opened.append(QStringLiteral("support")); };
    QString help_title;
    QWidget* network_parent = nullptr;
    // Kept only to compare addresses; the dialog may be gone once show_folder_sync_help() returns.
    QDialog* help_dialog = nullptr;
    on_next_dialog([&](QDialog* help) {
        help_dialog = help;
        help_title = help->windowTitle();
        click(help, "Open docs");
        click(help, "Website");
        click(help, "Support Quillmere");
        // Registered inside the outer handler and before the click, since the click opens the
        // network dialog and comes back only when that is closed. The two dialogs are therefore
        // open together, and the inner one has to close first.
        on_next_dialog([&](QDialog* network) {
            network_parent = network->parentWidget();
            EXPECT_EQ(shown_in(network).source, QStringLiteral("trustset"));
            network->reject();
        });
        click(help, "Managed network settings");
        help->reject();
    });
    show_folder_sync_help(host_);
    EXPECT_EQ(help_title, QStringLiteral("Folder Sync Help"));
    EXPECT_EQ(opened, (QStringList{"docs", "website", "support"}));
    EXPECT_EQ(network_parent, help_dialog);
}

} // namespace
} // namespace quillmere::folder_sync::ui

/*
 * Tests how the Google Drive settings are found, checked and stored: the OAuth client file, the CA
 * bundle and the saved sign-in. The tests work on temporary folders, scoped environment variables
 * and an in-memory secret store, then call the product functions directly. Failure cases compare
 * the error code and often the whole message, so rewording either one breaks them. The CA bundle
 * tests share a fixture that begins with both environment variables unset, which makes the bundled
 * set the starting answer.
 */
#include "storage/google_drive/ca_bundle.h"
#include "storage/google_drive/client_config.h"
#include "storage/google_drive/keychain.h"

#include "base/paths.h"
#include "fixture.h"
#include "shell/core/app_parameters_store.h"
#include "support/temp_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>

namespace quillmere::storage::google_drive {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDataHome;
using testing::TempDir;

// One client file and what reading it must give. A row with a null code expects client_id and
// leaves message unused; a row with a code expects that error and message and leaves client_id
// unused.
struct ClientFileCase {
    const char* name;
    const char* content;
    const char* code;  // nullptr: reads
    const char* message;
    const char* client_id;
};

class ClientFileTest : public ::testing::TestWithParam<ClientFileCase> {};

TEST_P(ClientFileTest, ReadsTheClientOrNamesWhatIsWrong) {
    const auto& c = GetParam();
    TempDir dir;
    const auto file = dir.write("client.json", c.content);
    if (!c.code) {
        const auto credentials = read_client_credentials(file);
        EXPECT_EQ(credentials.client_id, QString::fromLatin1(c.client_id));
        // The secret is fixed here and not part of the row, so each row that reads successfully
        // must contain "s3cret", with or without blanks around it.
        EXPECT_EQ(credentials.client_secret, QStringLiteral("s3cret"));
        return;
    }
    const auto error = storage_error_of([&] { read_client_credentials(file); });
    EXPECT_EQ(error.code(), QString::fromLatin1(c.code));
    EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
}

// The padded " inst " must come back as "inst", and a secret of two blanks counts as missing. An
// empty installed object is passed over in favour of web. An installed value that is text reports
// a missing client object, while a file with neither key reports a missing client ID. The closing
// lambda turns the row name into the test name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientFileTest,
    ::testing::Values(
        ClientFileCase{"InstalledWinsOverWeb",
                       R"({"installed": {"client_id": " inst ", "client_secret": "s3cret"},
                           "web": {"client_id": "web", "client_secret": "other"}})",
                       nullptr, nullptr, "inst"},
        ClientFileCase{"EmptyInstalledFallsBackToWeb",
                       R"({"installed": {}, "web": {"client_id": "web", "client_secret": " s3cret "}})", nullptr,
                       nullptr, "web"},
        ClientFileCase{"TopLevelArray", R"([1, 2])", "google_drive_client_json_invalid",
                       "Google OAuth client JSON must contain a top-level object.", nullptr},
        ClientFileCase{"ClientIsText", R"({"installed": "yes"})", "google_drive_client_json_invalid",
                       "Google OAuth client JSON is missing the installed/web client object.", nullptr},
        ClientFileCase{"NoClientObjectAtAll", R"({"other": {}})", "google_drive_client_id_missing",
                       "Google OAuth client ID is missing.", nullptr},
        ClientFileCase{"BlankSecret", R"({"installed": {"client_id": "id", "client_secret": "  "}})",
                       "google_drive_client_secret_missing", "Google OAuth client secret is missing.", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientFile, NotJsonFailsWithTheReadersOwnError) {
    TempDir dir;
    const auto file = dir.write("client.json", "client_id=abc");
    // The parser's exception comes through untranslated, so a caller that catches only
    // StorageError does not catch this case.
    EXPECT_THROW(read_client_credentials(file), nlohmann::json::parse_error);
}

TEST(ClientFile, EnvironmentNamesTheFileAndAMissingOneIsReportedExpanded) {
    TempDataHome home;
    ScopedEnv env;
    TempDir dir;
    // An empty object is enough, since client_json_path only locates the file and does not look
    // for a client in it.
    const auto named = dir.write("mine.json", "{}");
    // The result equals the plain path only if the blanks around the value are trimmed.
    env.set(CLIENT_JSON_ENV.data(), "  " + named.string() + "  ");
    EXPECT_EQ(client_json_path(dir.path()), named);

    // The tilde stands for the temporary home folder, and the message must show the expanded path.
    // A named file that is missing is an error of its own.
    env.set(CLIENT_JSON_ENV.data(), "~/nowhere.json");
    const auto error = storage_error_of([&] { client_json_path(dir.path()); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_client_json_missing"));
    EXPECT_EQ(error.message(), QStringLiteral("Configured Google OAuth client JSON was not found: ") +
                                   base::to_qstring(home.home() / "nowhere.json"));
}

TEST(ClientFile, WithoutTheEnvironmentTheRuntimeRootsConfigFolderHoldsIt) {
    ScopedEnv env;
    // Blanks count as unset, so the lookup moves on to the config folder of the runtime root.
    env.set(CLIENT_JSON_ENV.data(), "   ");
    EXPECT_EQ(expected_client_json_name(), QStringLiteral("google-oauth-dev-client.json"));
    // The repository ships placeholders for both channels.
    EXPECT_EQ(client_json_path(), runtime_root() / "config" / "google-oauth-dev-client.json");
    EXPECT_TRUE(fs::is_regular_file(runtime_root() / "config" / "google-oauth-prod-client.json"));

    // With no config folder in the given root, the message names the file relative to the root,
    // unlike the environment case, which gives the full path.
    TempDir empty_root;
    const auto error = storage_error_of([&] { client_json_path(empty_root.path()); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_client_json_missing"));
    EXPECT_EQ(error.message(), QStringLiteral("Google OAuth client JSON was not found. Expected "
                                              "config/google-oauth-dev-client.json in the app runtime root."));
}

// --- CA bundle choice

class CaBundleTest : public ::testing::Test {
protected:
    CaBundleTest() {
        env_.unset(CA_BUNDLE_ENV.data());
        env_.unset(SSL_CERT_FILE_ENV.data());
    }
    // Writes to the parameter store directly, past the checks made on a normal save, so a test can
    // plant a padded path or one whose file does not exist.
    void save_raw_override(const QString& value) {
        shell::open_app_parameters_store().set_text(QString(CA_BUNDLE_OVERRIDE_KEY), value);
    }
    // Reads the stored text itself, so a test sees what was written and not what the status makes
    // of it.
    std::optional<QString> stored_override() {
        return shell::open_app_parameters_store().get_text(QString(CA_BUNDLE_OVERRIDE_KEY));
    }
    // The content is no real certificate; for these tests the file only has to exist.
    QString file(const char* name) { return base::to_qstring(dir_.write(name, "pem")); }

    TempDataHome home_;
    ScopedEnv env_;
    TempDir dir_;
    // No test creates this file: the status must hand the path back as given.
    CaBundleOptions options_{.trustset = "/bundled/ca-set.pem"};
};

// Sources are added from the weakest to the strongest and the earlier ones stay set, so each step
// shows that the new source wins over those below it.
TEST_F(CaBundleTest, ChoosesOverrideThenEnvironmentThenSslCertFileThenTheBundledSet) {
    const QString saved = file("saved.pem");
    const QString env_bundle = file("env.pem");
    const QString ssl_file = file("ssl.pem");

    auto status = google_drive_ca_bundle_status(options_);
    EXPECT_EQ(status, (GoogleDriveCABundleStatus{.active_path = "/bundled/ca-set.pem", .active_source = "trustset"}));

    env_.set(SSL_CERT_FILE_ENV.data(), ssl_file.toStdString());
    EXPECT_EQ(google_drive_ca_bundle_status(options_).active_source, QStringLiteral("SSL_CERT_FILE"));

    env_.set(CA_BUNDLE_ENV.data(), "   ");  // blanks count as unset
    EXPECT_EQ(google_drive_ca_bundle_status(options_).active_path, ssl_file);

    env_.set(CA_BUNDLE_ENV.data(), env_bundle.toStdString());
    EXPECT_EQ(google_drive_ca_bundle_status(options_),
              (GoogleDriveCABundleStatus{.active_path = env_bundle, .active_source = "QUILLMERE_CA_BUNDLE"}));

    // The blanks must be gone from both the active path and the reported override path.
    save_raw_override(QStringLiteral("  ") + saved + QStringLiteral("  "));
    EXPECT_EQ(google_drive_ca_bundle_status(options_),
              (GoogleDriveCABundleStatus{.active_path = saved,
                                         .active_source = "saved_override",
                                         .stored_override_path = saved,
                                         .stored_override_active = true,
                                         .stored_override_valid = true}));
    EXPECT_EQ(ca_bundle_path(options_), saved);
}

TEST_F(CaBundleTest, AMissingOverrideIsPassedOverButAMissingEnvironmentFileFails) {
    // An override whose file is gone still shows its path in the status, but both flags are false
    // and the choice moves on to the next source.
    save_raw_override(QStringLiteral("/gone/ca.pem"));
    EXPECT_EQ(google_drive_ca_bundle_status(options_),
              (GoogleDriveCABundleStatus{.active_path = "/bundled/ca-set.pem",
                                         .active_source = "trustset",
                                         .stored_override_path = "/gone/ca.pem",
                                         .stored_override_active = false,
                                         .stored_override_valid = false}));

    // An environment variable is not passed over in the same way: its missing file ends the choice
    // with an error, although the bundled set was still available. The message shows the expanded
    // path.
    env_.set(SSL_CERT_FILE_ENV.data(), "~/missing.pem");
    const auto error = storage_error_of([&] { google_drive_ca_bundle_status(options_); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_ca_bundle_missing"));
    EXPECT_EQ(error.message(), QStringLiteral("Configured CA bundle was not found: ") +
                                   base::to_qstring(home_.home() / "missing.pem"));
}

TEST_F(CaBundleTest, SavingChecksTheFileAndStoresAnAbsolutePath) {
    const auto error = storage_error_of([&] { save_google_drive_ca_bundle_override("/gone/ca.pem", options_); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_ca_bundle_missing"));
    // A rejected save must leave the store untouched.
    EXPECT_EQ(stored_override(), std::nullopt);

    const QString saved = file("corp.pem");
    const QString old_dir = QDir::currentPath();
    // A relative path is resolved against the current directory at the time of saving, so
    // "corp.pem" becomes the full path of the file in dir_. The directory belongs to the whole
    // process and is put back at once; the status read afterwards then shows that the stored path
    // works from elsewhere.
    QDir::setCurrent(dir_.qpath());
    save_google_drive_ca_bundle_override(QStringLiteral("corp.pem"), options_);
    QDir::setCurrent(old_dir);
    EXPECT_EQ(stored_override(), saved);
    EXPECT_EQ(google_drive_ca_bundle_status(options_).active_path, saved);

    // The tilde form needs a real file in the temporary home, and it is the expanded path that
    // gets stored.
    fs::copy_file(base::to_path(saved), home_.home() / "home.pem");
    save_google_drive_ca_bundle_override(QStringLiteral("~/home.pem"), options_);
    EXPECT_EQ(stored_override(), base::to_qstring(home_.home() / "home.pem"));

    clear_google_drive_ca_bundle_override(options_);
    // Clearing removes the entry altogether instead of leaving an empty text behind.
    EXPECT_EQ(stored_override(), std::nullopt);
    EXPECT_EQ(google_drive_ca_bundle_status(options_).active_source, QStringLiteral("trustset"));
}

TEST(BundledCaCertificates, IsTheSystemsPublicSet) {
    const auto bundled = bundled_ca_certificates();
    // Ends the test on an empty path, so the next check has a path to look at.
    ASSERT_FALSE(bundled.empty());
    EXPECT_TRUE(fs::is_regular_file(bundled));
}

// --- stored sign-in

TEST(KeychainStore, StoresCompactAsciiJsonInOrderUnderTheProductService) {
    auto secrets = std::make_shared<net::InMemorySecretStore>();
    KeychainStore store(secrets);
    // The stored text is compared character by character, so key order matters. The ordered type
    // keeps insertion order; plain nlohmann::json sorts its keys and would put client_id first.
    nlohmann::ordered_json item;
    item["refresh_token"] = "r";
    item["client_id"] = "c";
    item["scopes"] = {"s"};
    item["email"] = "zo\xc3\xab@example.com";
    item["display_name"] = "Zo\xc3\xab";
    store.save(item);
    // Where earlier releases saved it too: a new application id must not lose stored sign-ins.
    EXPECT_EQ(secrets->load(QStringLiteral("app.quillmere.desktop.google-drive.oauth"), QStringLiteral("default")),
              QStringLiteral(R"({"refresh_token":"r","client_id":"c","scopes":["s"],"email":"zo\u00eb@example.com",)"
                             R"("display_name":"Zo\u00eb"})"));
    // Loading turns the escapes back into UTF-8, so the item survives the round trip unchanged.
    EXPECT_EQ(store.load(), item);

    store.remove();
    EXPECT_EQ(store.load(), std::nullopt);
    store.remove();  // a missing item is no error
}

TEST(KeychainStore, AnUnreadableSecretAndAFailedWriteAreStorageErrors) {
    auto secrets = std::make_shared<net::InMemorySecretStore>();
    KeychainStore store(secrets);
    // This is valid JSON but an array, which shows that load also requires an object and does not
    // stop at parsing.
    secrets->save(token_service(), QString(TOKEN_ACCOUNT), QStringLiteral("[\"not an object\"]"));
    EXPECT_EQ(storage_error_of([&] { store.load(); }).code(), QStringLiteral("google_drive_token_invalid"));

    // From here the secret store refuses writes, and KeychainStore must report that as a
    // StorageError with its own code and message.
    secrets->set_fail_saves(true);
    const auto error = storage_error_of([&] { store.save(nlohmann::ordered_json::object()); });
    EXPECT_EQ(error.code(), QStringLiteral("google_drive_keychain_write_failed"));
    EXPECT_EQ(error.message(), QStringLiteral("Could not store Google Drive refresh token in Keychain."));
}

} // namespace
} // namespace quillmere::storage::google_drive

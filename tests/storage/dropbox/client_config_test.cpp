/*
 * Checks which JSON file supplies the Dropbox OAuth client id and which contents are accepted. The
 * path tests set an environment variable and expect the named file, the default of the build
 * channel in the source tree, or an error that names the candidate. The reading tests write a
 * temporary file for each case and compare either the id or the error's code and message.
 */
#include "fixture.h"

#include "base/paths.h"
#include "shell/core/app_build_channel.h"
#include "storage/dropbox/client_config.h"
#include "storage/dropbox/errors.h"

#include <gtest/gtest.h>

namespace quillmere::storage::dropbox {
namespace {

using testing::error_code;
using testing::storage_error;

class ClientJsonPathTest : public ::testing::Test {
protected:
    quillmere::testing::TempDir dir;
    quillmere::testing::ScopedEnv env;
};

TEST_F(ClientJsonPathTest, NamedFileWinsAndHomeIsExpanded) {
    const auto file = dir.write("home/clients/dropbox.json", "{}");
    env.set(CLIENT_JSON_ENV, file.string());
    EXPECT_EQ(client_json_path(), file);

    // With HOME set to the temporary "home" folder, "~/clients/dropbox.json" leads back to the
    // file written above. The blanks around the value must be trimmed first, or the tilde would
    // not be at the start.
    env.set("HOME", (dir.path() / "home").string());
    env.set(CLIENT_JSON_ENV, "  ~/clients/dropbox.json ");
    EXPECT_EQ(client_json_path(), file);
}

TEST_F(ClientJsonPathTest, BlankVariableFallsBackToTheChannelFileOfTheSourceTree) {
    // A value of blanks counts as not set.
    env.set(CLIENT_JSON_ENV, "   ");
    // The expectations below hold for a development build, so a packaged one stops here.
    ASSERT_FALSE(shell::is_packaged_build());
    EXPECT_EQ(expected_client_json_name(), QString::fromLatin1(DEV_CLIENT_JSON_NAME));
    EXPECT_EQ(client_json_path(), std::filesystem::path(QM_SOURCE_DIR) / "config" / DEV_CLIENT_JSON_NAME);
    // The placeholder in the tree is a valid public client file.
    EXPECT_FALSE(read_client_id().isEmpty());
}

TEST_F(ClientJsonPathTest, MissingFileNamesTheCandidate) {
    const auto missing = dir.path() / "absent.json";
    env.set(CLIENT_JSON_ENV, missing.string());
    const auto [code, message] = storage_error([] { client_json_path(); });
    EXPECT_EQ(code, DROPBOX_CLIENT_JSON_MISSING);
    // The message carries the full path that was tried, not just the file name.
    EXPECT_EQ(message, QStringLiteral("Dropbox OAuth client JSON was not found: %1").arg(base::to_qstring(missing)));

    // The path exists but is a folder, which counts as missing just like an absent file.
    env.set(CLIENT_JSON_ENV, dir.mkdir("a-folder").string());
    EXPECT_EQ(error_code([] { client_json_path(); }), DROPBOX_CLIENT_JSON_MISSING);
}

// One input file and its expected outcome. Rows with a client_id leave code and message out, so
// both are null there and must not be read.
struct ClientFileCase {
    const char* content;
    const char* client_id;  // expected id, or nullptr when refused
    const char* code;
    const char* message;
};

class ReadClientIdTest : public ::testing::TestWithParam<ClientFileCase> {};

TEST_P(ReadClientIdTest, AppliesTheRulesOfThePublicClientFile) {
    const auto& c = GetParam();
    quillmere::testing::TempDir dir;
    const auto file = dir.write("client.json", c.content);
    // The id decides the branch: code and message are filled in for refused files alone.
    if (c.client_id) {
        EXPECT_EQ(read_client_id(file), QString::fromUtf8(c.client_id));
    } else {
        const auto [code, message] = storage_error([&] { read_client_id(file); });
        EXPECT_EQ(code, QString::fromLatin1(c.code));
        EXPECT_EQ(message, QString::fromUtf8(c.message));
    }
}

// The id is trimmed and unknown members are ignored. A redirect URI may be absent or empty;
// otherwise it must equal the registered callback after trimming, so the one on port 53682 with a
// trailing blank passes and the one on port 8080 is refused. A client secret that is null or blank
// is tolerated, while any real text is refused. An id of blanks is treated like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadClientIdTest,
    ::testing::Values(
        ClientFileCase{R"({"client_id": "  app-key  ", "other": 1})", "app-key"},
        ClientFileCase{R"({"client_id": "k", "redirect_uri": "http://127.0.0.1:53682/oauth2/callback "})", "k"},
        ClientFileCase{R"({"client_id": "k", "redirect_uri": ""})", "k"},
        ClientFileCase{R"({"client_id": "k", "client_secret": "   "})", "k"},
        ClientFileCase{R"({"client_id": "k", "client_secret": null})", "k"},
        ClientFileCase{R"({"client_id": "k", "redirect_uri": "http://127.0.0.1:8080/oauth2/callback"})", nullptr,
                       "dropbox_redirect_uri_invalid",
                       "Dropbox OAuth redirect URI must be the registered loopback callback."},
        ClientFileCase{R"({"client_id": "k", "client_secret": "s3cr3t"})", nullptr, "dropbox_client_secret_not_allowed",
                       "Dropbox desktop OAuth JSON must not contain a client secret."},
        ClientFileCase{R"(["k"])", nullptr, "dropbox_client_json_invalid",
                       "Dropbox OAuth client JSON must contain an object."},
        ClientFileCase{R"({"client_id": "   "})", nullptr, "dropbox_client_id_missing", "Dropbox OAuth client ID is missing."},
        ClientFileCase{R"({})", nullptr, "dropbox_client_id_missing", "Dropbox OAuth client ID is missing."}));

TEST(ReadClientId, ParseFailureReachesTheCallerAsIs) {
    quillmere::testing::TempDir dir;
    // The text ends after the colon, so it is not JSON at all. The parser's own exception comes
    // through, whereas readable JSON of the wrong shape, such as an array, gives a storage error.
    const auto file = dir.write("client.json", "{\"client_id\": ");
    EXPECT_THROW(read_client_id(file), nlohmann::json::parse_error);
}

} // namespace
} // namespace quillmere::storage::dropbox

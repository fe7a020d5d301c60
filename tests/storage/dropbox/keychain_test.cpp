/*
 * Checks how the Dropbox sign-in is written to, read from and removed from a secret store, with an
 * in-memory store in place of the system's. Client id and refresh token travel as one JSON text
 * under a single item, so the tests look at that text, the number of items and the errors.
 */
#include "fixture.h"

#include "storage/dropbox/errors.h"
#include "storage/dropbox/keychain.h"

#include <gtest/gtest.h>

namespace quillmere::storage::dropbox {
namespace {

using testing::storage_error;

TEST(DropboxKeychain, SecretIsCompactAsciiJsonWithClientIdFirst) {
    EXPECT_EQ(encode_keychain_payload({.client_id = QStringLiteral("app"), .refresh_token = QStringLiteral("t\u00f6k\"1")}),
              R"({"client_id":"app","refresh_token":"t\u00f6k\"1"})");
}

TEST(DropboxKeychain, SavesLoadsAndRemovesTheOneItem) {
    auto store = std::make_shared<net::InMemorySecretStore>();
    DropboxKeychain keychain(store);
    EXPECT_EQ(keychain.load(), std::nullopt);

    keychain.save({.client_id = QStringLiteral("app"), .refresh_token = QStringLiteral("r1")});
    keychain.save({.client_id = QStringLiteral("app"), .refresh_token = QStringLiteral("r2")});
    // The second save replaces the first.
    EXPECT_EQ(store->size(), 1u);
    EXPECT_EQ(keychain.load(), nlohmann::json::parse(R"({"client_id": "app", "refresh_token": "r2"})"));

    keychain.remove();
    // Removing an absent item is no error.
    keychain.remove();
    EXPECT_EQ(keychain.load(), std::nullopt);
}

// Where earlier releases saved the sign-in: a new application id must not lose it.
TEST(DropboxKeychain, FindsTheSignInWhereEarlierReleasesSavedIt) {
    auto store = std::make_shared<net::InMemorySecretStore>();
    // Spelled out instead of using the constants, so that changing those makes this test fail.
    store->save(QStringLiteral("app.quillmere.desktop.dropbox.oauth"), QStringLiteral("default"),
                QStringLiteral(R"({"client_id":"app","refresh_token":"r0"})"));
    DropboxKeychain keychain(store);
    EXPECT_EQ(keychain.load(), nlohmann::json::parse(R"({"client_id": "app", "refresh_token": "r0"})"));
    keychain.save({.client_id = QStringLiteral("app"), .refresh_token = QStringLiteral("r1")});
    // Saving leaves no second item beside the old one.
    EXPECT_EQ(store->size(), 1u);
}

TEST(DropboxKeychain, UnreadableSecretsAndRefusedWritesFail) {
    auto store = std::make_shared<net::InMemorySecretStore>();
    DropboxKeychain keychain(store);
    // The last two are valid JSON but not objects, and are refused like broken text.
    for (const char* secret : {"not json", "[\"a\"]", "\"text\""}) {
        store->save(keychain_service(), QString::fromLatin1(KEYCHAIN_ACCOUNT), QString::fromLatin1(secret));
        EXPECT_EQ(storage_error([&] { keychain.load(); }),
                  std::make_pair(QStringLiteral("dropbox_token_invalid"), QStringLiteral("Stored Dropbox credentials are unreadable.")))
            << secret;
    }

    store->set_fail_saves(true);
    // Comparing the whole message also shows that the token does not leak into it.
    EXPECT_EQ(storage_error([&] { keychain.save({.client_id = QStringLiteral("a"), .refresh_token = QStringLiteral("secret-r")}); }),
              std::make_pair(QStringLiteral("dropbox_keychain_write_failed"),
                             QStringLiteral("Could not store Dropbox refresh token in Keychain.")));
}

} // namespace
} // namespace quillmere::storage::dropbox

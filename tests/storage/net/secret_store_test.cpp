#include "storage/net/secret_store.h"

#include "support/temp_env.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <thread>

namespace quillmere::storage::net {
namespace {

const QString SERVICE = QStringLiteral("app.quillmere.desktop.dropbox.oauth");
const QString ACCOUNT = QStringLiteral("default");

// The system store may block on D-Bus: like the clients, the tests call it off the main thread.
void on_worker(const std::function<void()>& body) {
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

TEST(InMemorySecretStoreTest, KeepsOneSecretPerServiceAndAccount) {
    InMemorySecretStore store;
    EXPECT_FALSE(store.load(SERVICE, ACCOUNT));

    store.save(SERVICE, ACCOUNT, QStringLiteral("first"));
    store.save(SERVICE, ACCOUNT, QStringLiteral("second"));
    store.save(SERVICE, QStringLiteral("other"), QStringLiteral("x"));
    store.save(QStringLiteral("app.quillmere.desktop.google-drive.oauth"), ACCOUNT, QStringLiteral("y"));

    EXPECT_EQ(store.load(SERVICE, ACCOUNT), QStringLiteral("second"));
    EXPECT_EQ(store.size(), 3u);
    EXPECT_TRUE(store.remove(SERVICE, ACCOUNT));
    EXPECT_FALSE(store.load(SERVICE, ACCOUNT));
    EXPECT_TRUE(store.remove(SERVICE, ACCOUNT));
    EXPECT_EQ(store.load(SERVICE, QStringLiteral("other")), QStringLiteral("x"));
}

TEST(InMemorySecretStoreTest, RefusedWritesThrowAndKeepTheOldSecret) {
    InMemorySecretStore store;
    store.save(SERVICE, ACCOUNT, QStringLiteral("kept"));
    store.set_fail_saves(true);

    try {
        store.save(SERVICE, ACCOUNT, QStringLiteral("new-token"));
        FAIL() << "the write was accepted";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.code(), SECRET_STORE_ERROR_CODE);
        EXPECT_EQ(std::string(error.what()).find("new-token"), std::string::npos);
    }
    EXPECT_EQ(store.load(SERVICE, ACCOUNT), QStringLiteral("kept"));
}

TEST(SystemSecretStoreTest, WithoutASecretServiceLoadFindsNothingAndSaveFails) {
    testing::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-test-bus");
    env.unset("DISPLAY");

    on_worker([] {
        SystemSecretStore store;
        EXPECT_FALSE(store.load(SERVICE, ACCOUNT));
        try {
            store.save(SERVICE, ACCOUNT, QStringLiteral("refresh-SECRET"));
            ADD_FAILURE() << "the write was accepted";
        } catch (const SecretStoreError& error) {
            EXPECT_EQ(error.code(), SECRET_STORE_ERROR_CODE);
            EXPECT_EQ(std::string(error.what()).find("SECRET"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(store.remove(SERVICE, ACCOUNT));
    });
}

// Registered as its own ctest entry that runs it inside a private D-Bus session with an unlocked
// gnome-keyring (run_with_keyring.sh); anywhere else it skips.
TEST(SystemSecretStoreTest, RealKeyringRoundTrip) {
    if (qEnvironmentVariable("QM_TEST_SECRET_SERVICE") != QLatin1String("1"))
        GTEST_SKIP() << "needs a Secret Service: run through run_with_keyring.sh";
    const QString service = QStringLiteral("app.quillmere.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    on_worker([&] {
        SystemSecretStore store;
        EXPECT_FALSE(store.load(service, ACCOUNT));
        store.save(service, ACCOUNT, QStringLiteral(R"({"client_id":"id","refresh_token":"r\u00e9fresh"})"));
        store.save(service, QStringLiteral("other"), QStringLiteral("second account"));
        EXPECT_EQ(store.load(service, ACCOUNT), QStringLiteral(R"({"client_id":"id","refresh_token":"r\u00e9fresh"})"));

        store.save(service, ACCOUNT, QStringLiteral("replaced \u00e9"));
        EXPECT_EQ(store.load(service, ACCOUNT), QStringLiteral("replaced \u00e9"));
        EXPECT_EQ(store.load(service, QStringLiteral("other")), QStringLiteral("second account"));

        EXPECT_TRUE(store.remove(service, ACCOUNT));
        EXPECT_FALSE(store.load(service, ACCOUNT));
        EXPECT_EQ(store.load(service, QStringLiteral("other")), QStringLiteral("second account"));
        EXPECT_TRUE(store.remove(service, QStringLiteral("other")));
    });
}

} // namespace
} // namespace quillmere::storage::net

/*
 * Tests the secret stores through their shared load, save and remove calls. The in-memory store is
 * checked directly, the system store once with no reachable D-Bus session and once against a real
 * keyring. For the latter, RealKeyringRoundTrip starts this same program again inside a private
 * session, with a filter that selects the helper case and an environment variable that lets it
 * run. The parent then judges the child by its exit code and its printed summary.
 */
#include "storage/net/secret_store.h"

#include "base/child_process.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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
            // An exception leaving a thread's function would call std::terminate, so it is carried
            // over to the calling thread.
            failure = std::current_exception();
        }
    });
    // The join comes before failure is read, so the two threads need no lock. It also keeps alive
    // whatever the body captured by reference.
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
    // Four saves leave three entries, because the second replaced the first. The other two differ
    // in the account or in the service, and each part of the key counts.
    EXPECT_EQ(store.size(), 3u);
    EXPECT_TRUE(store.remove(SERVICE, ACCOUNT));
    EXPECT_FALSE(store.load(SERVICE, ACCOUNT));
    // Removing a missing secret still returns true: the result means that nothing is left, not
    // that something was deleted.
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
        // Error texts may end up in logs, so the message must not contain the secret that was
        // refused.
        EXPECT_EQ(std::string(error.what()).find("new-token"), std::string::npos);
    }
    EXPECT_EQ(store.load(SERVICE, ACCOUNT), QStringLiteral("kept"));
}

TEST(SystemSecretStoreTest, WithoutASecretServiceLoadFindsNothingAndSaveFails) {
    testing::ScopedEnv env;
    // No socket exists at this path, so connecting to the bus fails. Without DISPLAY, D-Bus has no
    // X session through which to find another bus.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-test-bus");
    env.unset("DISPLAY");

    on_worker([] {
        SystemSecretStore store;
        // An unreachable service looks like a missing secret to the caller: load returns nothing
        // instead of throwing, while save must throw because the secret would be lost unnoticed.
        EXPECT_FALSE(store.load(SERVICE, ACCOUNT));
        try {
            store.save(SERVICE, ACCOUNT, QStringLiteral("refresh-SECRET"));
            // ADD_FAILURE lets the lambda go on to the remove check; FAIL would return from it
            // here.
            ADD_FAILURE() << "the write was accepted";
        } catch (const SecretStoreError& error) {
            EXPECT_EQ(error.code(), SECRET_STORE_ERROR_CODE);
            EXPECT_EQ(std::string(error.what()).find("SECRET"), std::string::npos) << error.what();
        }
        // Unlike removing an absent entry from the in-memory store, this gives false, since the
        // store could not be reached.
        EXPECT_FALSE(store.remove(SERVICE, ACCOUNT));
    });
}

// Run in a child copy of this test program by RealKeyringRoundTrip, inside a private D-Bus session with an
// unlocked gnome-keyring; anywhere else it skips.
TEST(SystemSecretStoreHelper, RoundTripInAPrivateSession) {
    if (qEnvironmentVariable("QM_TEST_SECRET_SERVICE") != QLatin1String("1")) GTEST_SKIP() << "helper process only";
    // A new service name for each run keeps it from meeting entries of an earlier one.
    const QString service = QStringLiteral("app.quillmere.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    on_worker([&] {
        SystemSecretStore store;
        EXPECT_FALSE(store.load(service, ACCOUNT));
        store.save(service, ACCOUNT, QStringLiteral(R"({"client_id":"id","refresh_token":"r\u00e9fresh"})"));
        store.save(service, QStringLiteral("other"), QStringLiteral("second account"));
        EXPECT_EQ(store.load(service, ACCOUNT), QStringLiteral(R"({"client_id":"id","refresh_token":"r\u00e9fresh"})"));

        store.save(service, ACCOUNT, QStringLiteral("replaced \u00e9"));
        EXPECT_EQ(store.load(service, ACCOUNT), QStringLiteral("replaced \u00e9"));
        // Replacing or removing one account's secret must leave the other account of the same
        // service alone.
        EXPECT_EQ(store.load(service, QStringLiteral("other")), QStringLiteral("second account"));

        EXPECT_TRUE(store.remove(service, ACCOUNT));
        EXPECT_FALSE(store.load(service, ACCOUNT));
        EXPECT_EQ(store.load(service, QStringLiteral("other")), QStringLiteral("second account"));
        EXPECT_TRUE(store.remove(service, QStringLiteral("other")));
    });
}

// The libsecret store against a real gnome-keyring: a private D-Bus session whose keyring files live in a
// temporary home, so that nothing of the machine's own keyring is touched. Skips where the programs are missing.
TEST(SystemSecretStoreTest, RealKeyringRoundTrip) {
    const QString session = base::find_program(QStringLiteral("dbus-run-session"));
    if (session.isEmpty() || base::find_program(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
        GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
    }
    testing::TempDir home;
    std::filesystem::create_directories(home.path() / "runtime");
    // The runtime directory must be accessible to its owner only, so the permissions are replaced
    // rather than added to.
    std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
    base::ChildProcessOptions options;
    // Bounds the run in case the daemon or the helper hangs.
    options.timeout = std::chrono::seconds(120);
    options.environment = {{QStringLiteral("HOME"), home.qpath()},
                           {QStringLiteral("XDG_DATA_HOME"), home.qpath() + QStringLiteral("/data")},
                           {QStringLiteral("XDG_RUNTIME_DIR"), home.qpath() + QStringLiteral("/runtime")},
                           {QStringLiteral("QM_TEST_SECRET_SERVICE"), QStringLiteral("1")}};
    // The keyring unlocks with a password on its standard input, then the helper case runs in the session.
    const auto run = base::run_child_process(
        session,
        {QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
         QStringLiteral("printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90\n"
                        "exec \"$@\""),
         QStringLiteral("sh"), QCoreApplication::applicationFilePath(),
         QStringLiteral("--gtest_filter=SystemSecretStoreHelper.RoundTripInAPrivateSession")},
        options);
    ASSERT_TRUE(run.started) << run.error_text.toStdString();
    // The script exits with 90 only if the daemon fails to start. Otherwise exec replaces the
    // shell with the test program, whose exit code becomes the result. The extra "sh" argument
    // fills $0, so that "$@" begins with the program's path.
    ASSERT_NE(run.exit_code, 90) << "the keyring did not start: " << run.std_err.toStdString();
    EXPECT_TRUE(run.succeeded()) << run.std_out.toStdString() << run.std_err.toStdString();
    // The exit code alone is not enough: GoogleTest also returns 0 when the case was skipped or
    // the filter matched nothing, for instance after a rename. Only a case that really ran prints
    // this line with a count of 1.
    EXPECT_TRUE(run.std_out.contains("[  PASSED  ] 1 test")) << run.std_out.toStdString();
}

} // namespace
} // namespace quillmere::storage::net

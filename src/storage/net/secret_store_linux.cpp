// The Secret Service through libsecret (gnome-keyring, KWallet's bridge and the like).
#if !defined(__APPLE__) && !defined(_WIN32)

#include "storage/net/secret_store.h"

#include <QCoreApplication>
#include <QThread>

#include <libsecret/secret.h>

namespace quillmere::storage::net {
namespace {

// Items carry the attributes "service" and "account" under the application's own schema.
const SecretSchema* schema() {
    // Static, so the returned pointer stays valid for every later call. The entry with a null name
    // ends the attribute list.
    static const SecretSchema value = {
        "app.quillmere.desktop.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &value;
}

// The calls below wait on D-Bus and possibly on the user unlocking the keyring.
void check_thread() {
    // Passes when no QCoreApplication exists, as there is no GUI thread to block then. Q_ASSERT_X
    // is compiled out where Qt's assertions are disabled, so this catches mistakes in debug builds
    // only.
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread(),
               "SystemSecretStore", "secret store calls block; make them on a worker thread");
}

// Takes ownership of the error: the text is copied out first, then the error is freed, so the
// caller must not use the pointer again. A null error gives an empty string.
QString take_message(GError* error) {
    QString message = error && error->message ? QString::fromUtf8(error->message) : QString();
    if (error) g_error_free(error);
    return message;
}

} // namespace

std::optional<QString> SystemSecretStore::load(const QString& service, const QString& account) {
    check_thread();
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GError* error = nullptr;
    // The attribute names and values form a variadic list that the final nullptr must end. They
    // have to match those used by save, or the item is not found.
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.constData(), "account",
                                                a.constData(), nullptr);
    if (error) {
        g_error_free(error);
        if (secret) secret_password_free(secret);
        return std::nullopt;
    }
    // A null result without an error means that no item matched. A failed lookup gives the same
    // answer above, so callers cannot tell the two apart.
    if (!secret) return std::nullopt;
    QString value = QString::fromUtf8(secret);
    secret_password_free(secret);  // wipes the copy held by libsecret
    return value;
}

void SystemSecretStore::save(const QString& service, const QString& account, const QString& secret) {
    check_thread();
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    // The label is the readable name that keyring tools show for the item; lookups go by the
    // attributes instead. A service "mail" gives "Quillmere: mail".
    const QByteArray label = QStringLiteral("Quillmere: %1").arg(service).toUtf8();
    // Not const, because the buffer is overwritten once the call has returned.
    QByteArray value = secret.toUtf8();
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                       value.constData(), nullptr, &error, "service", s.constData(),
                                                       "account", a.constData(), nullptr);
    // Overwrites this UTF-8 copy of the secret before the result is checked, so it happens on the
    // throwing path too. The caller's QString is not touched.
    value.fill('\0');
    if (!stored || error) {
        // Frees the error before the throw. The cause can be empty, as when the store reports
        // failure without an error, and then the shorter message is used.
        const QString cause = take_message(error);
        throw SecretStoreError(cause.isEmpty() ? QStringLiteral("The Secret Service did not store the secret.")
                                               : QStringLiteral("The Secret Service did not store the secret: %1").arg(cause));
    }
}

bool SystemSecretStore::remove(const QString& service, const QString& account) {
    check_thread();
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GError* error = nullptr;
    // The boolean result is left unread: it is false when nothing matched, which still means that
    // no item is left. Only an error makes the removal fail.
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(), "account", a.constData(), nullptr);
    if (error) {
        g_error_free(error);
        return false;
    }
    return true;
}

} // namespace quillmere::storage::net

#endif

// Credential Manager: one generic credential per service and account.
#if defined(_WIN32)

#include "storage/net/secret_store.h"

#include <windows.h>
#include <wincred.h>

#include <string>

namespace quillmere::storage::net {
namespace {

// Joins both parts into the single name that Credential Manager looks items up by: "mail" and
// "ann" give "mail/ann". Changing the format would make credentials already stored unreachable.
std::wstring target_name(const QString& service, const QString& account) {
    return (service + QLatin1Char('/') + account).toStdWString();
}

} // namespace

std::optional<QString> SystemSecretStore::load(const QString& service, const QString& account) {
    const std::wstring target = target_name(service, account);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
    // The blob is sized in bytes and has no terminator. It is copied before CredFree releases the
    // memory it lies in.
    QString value = QString::fromUtf8(reinterpret_cast<const char*>(credential->CredentialBlob),
                                      static_cast<qsizetype>(credential->CredentialBlobSize));
    CredFree(credential);
    return value;
}

void SystemSecretStore::save(const QString& service, const QString& account, const QString& secret) {
    const std::wstring target = target_name(service, account);
    const std::wstring user = account.toStdWString();
    QByteArray bytes = secret.toUtf8();
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    // The structure only borrows its pointers, so target, user and bytes must outlive the
    // CredWriteW call. The casts are needed because its fields are not const.
    credential.TargetName = const_cast<LPWSTR>(target.c_str());
    credential.UserName = const_cast<LPWSTR>(user.c_str());
    credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(bytes.data());
    // Keeps the credential across logons of this user, on this computer only.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // Replaces a credential that has the same target name and type.
    const BOOL written = CredWriteW(&credential, 0);
    // Read straight after the write, since a later call could overwrite the thread's last error.
    const DWORD cause = written ? 0 : GetLastError();
    bytes.fill('\0');
    if (!written)
        throw SecretStoreError(QStringLiteral("Credential Manager did not store the secret (error %1).").arg(cause));
}

bool SystemSecretStore::remove(const QString& service, const QString& account) {
    const std::wstring target = target_name(service, account);
    // GetLastError is consulted only when the delete failed; a missing credential then still
    // counts as removed.
    return CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND;
}

} // namespace quillmere::storage::net

#endif

#pragma once

#include "errors/storage_error.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmere::storage::net {

// The secret store refused a write or could not be reached. The text never holds the secret.
class SecretStoreError : public StorageError {
public:
    explicit SecretStoreError(const QString& message);
};
inline constexpr const char* SECRET_STORE_ERROR_CODE = "storage_secret_store_failed";

// Secret texts (refresh tokens) kept by service and account in the platform's store, never in a
// plain file. Calls may block on the store and on the user unlocking it: make them on worker
// threads, never on the GUI thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored secret; none when there is none or it cannot be read.
    virtual std::optional<QString> load(const QString& service, const QString& account) = 0;
    // Adds the item or replaces its secret; throws SecretStoreError when that fails.
    virtual void save(const QString& service, const QString& account, const QString& secret) = 0;
    // Removes the item; true when none is left. Never throws.
    virtual bool remove(const QString& service, const QString& account) = 0;
};

// The platform's store: the Secret Service (libsecret) on Linux, Keychain Services on macOS,
// Credential Manager on Windows. With no store reachable, load finds nothing and save throws.
class SystemSecretStore final : public SecretStore {
public:
    std::optional<QString> load(const QString& service, const QString& account) override;
    void save(const QString& service, const QString& account, const QString& secret) override;
    bool remove(const QString& service, const QString& account) override;
};

// A store in memory for tests; it can be told to refuse writes like an unreachable store.
class InMemorySecretStore final : public SecretStore {
public:
    std::optional<QString> load(const QString& service, const QString& account) override;
    void save(const QString& service, const QString& account, const QString& secret) override;
    bool remove(const QString& service, const QString& account) override;

    void set_fail_saves(bool fail);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<QString, QString>, QString> items_;
    bool fail_saves_ = false;
};

} // namespace quillmere::storage::net

/*
 * Keeps secrets in a map keyed by the pair of service and account, with one mutex taken by each
 * method so that threads can share the store.
 */
#include "storage/net/secret_store.h"

namespace quillmere::storage::net {

SecretStoreError::SecretStoreError(const QString& message)
    : StorageError(message, {.code = QString::fromLatin1(SECRET_STORE_ERROR_CODE)}) {}

std::optional<QString> InMemorySecretStore::load(const QString& service, const QString& account) {
    std::lock_guard lock(mutex_);
    const auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void InMemorySecretStore::save(const QString& service, const QString& account, const QString& secret) {
    std::lock_guard lock(mutex_);
    // Checked before the map is touched, so a refused save leaves an earlier secret in place.
    if (fail_saves_) throw SecretStoreError(QStringLiteral("The secret store is unavailable."));
    items_[{service, account}] = secret;
}

bool InMemorySecretStore::remove(const QString& service, const QString& account) {
    std::lock_guard lock(mutex_);
    // Erasing a missing key does nothing, so the item is gone either way and the answer is true.
    items_.erase({service, account});
    return true;
}

void InMemorySecretStore::set_fail_saves(bool fail) {
    std::lock_guard lock(mutex_);
    fail_saves_ = fail;
}

std::size_t InMemorySecretStore::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

} // namespace quillmere::storage::net

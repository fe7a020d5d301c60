/*
 * Keeps the sign-in as one JSON item in the secret store; load, save and remove reach the same
 * item because each uses token_service() and TOKEN_ACCOUNT. A store failure is handled by
 * direction: a failed read looks like no item, a failed write is thrown, a failed removal is
 * dropped.
 */
#include "storage/google_drive/keychain.h"

#include "base/json_writer.h"
#include "shell/core/app_metadata.h"
#include "storage/google_drive/errors.h"
#include "storage/google_drive/settings.h"

namespace quillmere::storage::google_drive {

QString token_service() { return QString(shell::KEYCHAIN_SERVICE_PREFIX) + QString(TOKEN_SERVICE_SUFFIX); }

KeychainStore::KeychainStore(std::shared_ptr<net::SecretStore> store) : store_(std::move(store)) {}

std::optional<nlohmann::ordered_json> KeychainStore::load() const {
    std::optional<QString> secret;
    try {
        secret = store_->load(token_service(), QString(TOKEN_ACCOUNT));
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable store counts as no item
    }
    if (!secret) return std::nullopt;
    // With exceptions off, broken text gives a discarded value, so it ends in the same error as
    // valid JSON of another type, such as an array.
    auto parsed = nlohmann::ordered_json::parse(secret->toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw drive_error(codes::TOKEN_INVALID, QStringLiteral("Stored Google Drive credentials are unreadable."));
    return parsed;
}

void KeychainStore::save(const nlohmann::ordered_json& item) const {
    const std::string secret = base::write_json(item, {.compact = true, .ensure_ascii = true});
    try {
        store_->save(token_service(), QString(TOKEN_ACCOUNT), QString::fromStdString(secret));
    } catch (const std::exception&) {
        throw drive_error(codes::KEYCHAIN_WRITE_FAILED,
                          QStringLiteral("Could not store Google Drive refresh token in Keychain."));
    }
}

void KeychainStore::remove() const {
    try {
        store_->remove(token_service(), QString(TOKEN_ACCOUNT));
    } catch (const std::exception&) {
    }
}

} // namespace quillmere::storage::google_drive

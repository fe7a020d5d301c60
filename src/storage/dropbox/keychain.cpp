/*
 * Keeps the Dropbox client id and refresh token together as one JSON object in a single
 * secret-store item. Saving, loading and removing address it by the same service and account, so
 * changing either name would leave an existing sign-in unfound. A store failure counts as no item
 * on load, is reported on save and is ignored on remove.
 */
#include "storage/dropbox/keychain.h"

#include "base/json_writer.h"
#include "shell/core/app_metadata.h"
#include "storage/dropbox/errors.h"

#include <exception>

namespace quillmere::storage::dropbox {

QString keychain_service() {
    return QString(shell::KEYCHAIN_SERVICE_PREFIX) + QLatin1String(KEYCHAIN_SERVICE_SUFFIX);
}

std::string encode_keychain_payload(const DropboxKeychainPayload& payload) {
    nlohmann::ordered_json object;
    object["client_id"] = payload.client_id.toStdString();
    object["refresh_token"] = payload.refresh_token.toStdString();
    return base::write_json(object, {.compact = true, .ensure_ascii = true});
}

DropboxKeychain::DropboxKeychain(std::shared_ptr<net::SecretStore> store) : store_(std::move(store)) {}

std::optional<nlohmann::json> DropboxKeychain::load() const {
    std::optional<QString> secret;
    try {
        secret = store_->load(keychain_service(), QString::fromLatin1(KEYCHAIN_ACCOUNT));
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable store counts as no item
    }
    if (!secret) return std::nullopt;
    // Parsing without exceptions yields a discarded value for broken text, so the one is_object
    // check catches both that and valid JSON such as [1].
    auto parsed = nlohmann::json::parse(secret->toStdString(), nullptr, false);
    if (!parsed.is_object()) {
        throw dropbox_error(DROPBOX_TOKEN_INVALID, QStringLiteral("Stored Dropbox credentials are unreadable."));
    }
    return parsed;
}

void DropboxKeychain::save(const DropboxKeychainPayload& payload) const {
    try {
        store_->save(keychain_service(), QString::fromLatin1(KEYCHAIN_ACCOUNT),
                     QString::fromStdString(encode_keychain_payload(payload)));
    } catch (const std::exception&) {
        // A fixed text replaces the store's own message.
        throw dropbox_error(DROPBOX_KEYCHAIN_WRITE_FAILED, QStringLiteral("Could not store Dropbox refresh token in Keychain."));
    }
}

void DropboxKeychain::remove() const {
    try {
        store_->remove(keychain_service(), QString::fromLatin1(KEYCHAIN_ACCOUNT));
    } catch (...) {
    }
}

} // namespace quillmere::storage::dropbox

#pragma once

#include "storage/net/secret_store.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace quillmere::storage::dropbox {

inline constexpr const char* KEYCHAIN_SERVICE_SUFFIX = ".dropbox.oauth";
inline constexpr const char* KEYCHAIN_ACCOUNT = "default";

// The service of the item: the bundle identifier followed by ".dropbox.oauth".
QString keychain_service();

// What the item holds. The scopes and the account are not recorded.
struct DropboxKeychainPayload {
    QString client_id;
    QString refresh_token;

    friend bool operator==(const DropboxKeychainPayload&, const DropboxKeychainPayload&) = default;
};

// The item's secret: compact JSON with "client_id" before "refresh_token", non-ASCII as \u escapes.
std::string encode_keychain_payload(const DropboxKeychainPayload& payload);

// The one secret-store item of the Dropbox sign-in. The secret never leaves the store other than
// through these calls: not in a command line, not in another process's environment, not in a log.
class DropboxKeychain {
public:
    explicit DropboxKeychain(std::shared_ptr<net::SecretStore> store);

    // The stored object; none when there is no readable item. Throws dropbox_token_invalid when the
    // secret is not JSON or not an object.
    std::optional<nlohmann::json> load() const;
    // Adds the item or replaces its secret; throws dropbox_keychain_write_failed when the store refuses.
    void save(const DropboxKeychainPayload& payload) const;
    // Removes the item; the outcome is ignored.
    void remove() const;

private:
    std::shared_ptr<net::SecretStore> store_;
};

} // namespace quillmere::storage::dropbox

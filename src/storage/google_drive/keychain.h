#pragma once

#include "storage/net/secret_store.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace quillmere::storage::google_drive {

// The secret store service of the Google Drive sign-in: the bundle identifier + ".google-drive.oauth".
QString token_service();

// The one stored Google Drive sign-in (refresh token, client id, scopes and account), kept as compact JSON
// in the platform's secret store. Holds nothing itself.
class KeychainStore {
public:
    explicit KeychainStore(std::shared_ptr<net::SecretStore> store);

    // None when there is no item or it cannot be read; throws google_drive_token_invalid when the secret is
    // not a JSON object.
    std::optional<nlohmann::ordered_json> load() const;
    // Throws google_drive_keychain_write_failed.
    void save(const nlohmann::ordered_json& item) const;
    // Every failure, a missing item included, is ignored.
    void remove() const;

private:
    std::shared_ptr<net::SecretStore> store_;
};

} // namespace quillmere::storage::google_drive

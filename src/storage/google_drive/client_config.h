#pragma once

#include <QString>

#include <filesystem>

namespace quillmere::storage::google_drive {

// The OAuth client of this build, read from its client file at run time.
struct ClientCredentials {
    QString client_id;
    QString client_secret;  // an installed-app secret: configuration, never logged

    friend bool operator==(const ClientCredentials&, const ClientCredentials&) = default;
};

// The client file name of this build's channel (prod or dev).
QString expected_client_json_name();

// The folder that holds the application's "config" folder (shell::runtime_root): the installed data folder
// of an installed copy, the packaged application's resource folder, else the source tree.
std::filesystem::path runtime_root();

// The client file: QUILLMERE_GOOGLE_OAUTH_CLIENT_JSON ("~" expanded) when set, else config/<expected name>
// below the runtime root. Throws google_drive_client_json_missing when that file does not exist.
std::filesystem::path client_json_path();
std::filesystem::path client_json_path(const std::filesystem::path& root);

// The client id and secret of the "installed" (else "web") object. Throws the google_drive_client_*
// StorageErrors, and the JSON reader's own error for a file that is not JSON.
ClientCredentials read_client_credentials();
ClientCredentials read_client_credentials(const std::filesystem::path& client_file);

// A leading "~" (alone or before "/") replaced by the home folder; anything else unchanged.
QString expand_home(const QString& path);

} // namespace quillmere::storage::google_drive

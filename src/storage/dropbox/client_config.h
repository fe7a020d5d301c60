#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>

namespace quillmere::storage::dropbox {

inline constexpr const char* DROPBOX_PROVIDER_KEY = "dropbox";
// Names the OAuth client file to use instead of the build channel's own.
inline constexpr const char* CLIENT_JSON_ENV = "QUILLMERE_DROPBOX_OAUTH_CLIENT_JSON";
inline constexpr const char* PROD_CLIENT_JSON_NAME = "dropbox-oauth-prod-client.json";
inline constexpr const char* DEV_CLIENT_JSON_NAME = "dropbox-oauth-dev-client.json";
// Registered with the client id at Dropbox; the sign-in listens exactly here.
inline constexpr const char* LOOPBACK_REDIRECT_URI = "http://127.0.0.1:53682/oauth2/callback";
inline constexpr std::uint16_t LOOPBACK_PORT = 53682;
inline constexpr const char* LOOPBACK_PATH = "/oauth2/callback";

// The folder that holds the application's "config" folder (shell::runtime_root): the installed data folder
// of an installed copy, the packaged application's resource folder, else the source tree.
std::filesystem::path runtime_root();

// The client file name of the build channel.
QString expected_client_json_name();

// The client file: the path in CLIENT_JSON_ENV ("~" expanded) when it holds more than blanks, else the
// channel's file in runtime_root()/config. Throws dropbox_client_json_missing when it is not a file.
std::filesystem::path client_json_path();

// The client id of the client file. Throws StorageError for a file that breaks the rules (not an object,
// a client secret, no client id, another redirect URI); read and parse failures reach the caller as
// std::filesystem::filesystem_error and nlohmann::json::parse_error.
QString read_client_id();
QString read_client_id(const std::filesystem::path& client_json);

} // namespace quillmere::storage::dropbox

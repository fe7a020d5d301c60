/*
 * Finds the OAuth client file for this build and reads the client id and secret from it. A path
 * set in the environment wins over the file in the config folder, and the overloads without an
 * argument pass the runtime root or the resolved path to the ones that take it. Reading parses the
 * text, picks the client object and then demands both values, so a caller gets complete
 * credentials or an exception. Nothing is cached here: a new call looks at the environment and the
 * disk again.
 */
#include "storage/google_drive/client_config.h"

#include "base/paths.h"
#include "shell/core/app_build_channel.h"
#include "shell/core/app_metadata.h"
#include "shell/core/install_layout.h"
#include "storage/google_drive/errors.h"
#include "storage/google_drive/settings.h"
#include "storage/json_fields.h"

#include <QCoreApplication>
#include <QDir>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <system_error>


namespace quillmere::storage::google_drive {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool is_file(const fs::path& path) {
    std::error_code error;
    // The error_code overload turns a failed lookup, such as a parent folder that cannot be
    // searched, into false instead of an exception. A directory gives false too.
    return fs::is_regular_file(path, error);
}

// Empty objects, arrays and texts, null, zero and false do not count as a client object.
bool has_content(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return false;
    case json::value_t::object:
    case json::value_t::array: return !value.empty();
    case json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return value.get<std::int64_t>() != 0;
    case json::value_t::number_float: return value.get<double>() != 0.0;
    default: return true;
    }
}

QString trimmed_text(const json& object, const char* key) { return json_string(object, key).trimmed(); }

} // namespace

QString expand_home(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    // mid(1) drops the tilde and keeps the slash: with the home folder /home/u, "~/keys/a.json"
    // becomes "/home/u/keys/a.json". A form such as "~name/a.json" matches neither test and passes
    // through unchanged.
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

QString expected_client_json_name() {
    return shell::build_channel() == shell::BUILD_CHANNEL_PROD ? QString(PROD_CLIENT_JSON_NAME)
                                                               : QString(DEV_CLIENT_JSON_NAME);
}

fs::path runtime_root() { return shell::runtime_root(); }

fs::path client_json_path() { return client_json_path(runtime_root()); }

fs::path client_json_path(const fs::path& root) {
    // Trimmed first, so a variable that holds only spaces counts as unset.
    const QString configured = qEnvironmentVariable(CLIENT_JSON_ENV.data()).trimmed();
    if (!configured.isEmpty()) {
        const QString candidate = expand_home(configured);
        // A configured path without a file ends the search here. Falling back to the config folder
        // would hide the wrong setting and sign in with a different client.
        if (!is_file(base::to_path(candidate)))
            throw drive_error(codes::CLIENT_JSON_MISSING,
                              QStringLiteral("Configured Google OAuth client JSON was not found: %1").arg(candidate));
        return base::to_path(candidate);
    }
    const QString name = expected_client_json_name();
    const fs::path candidate = root / "config" / base::to_path(name);
    if (!is_file(candidate))
        throw drive_error(codes::CLIENT_JSON_MISSING,
                          QStringLiteral("Google OAuth client JSON was not found. Expected config/%1 in the app "
                                         "runtime root.")
                              .arg(name));
    return candidate;
}

ClientCredentials read_client_credentials() { return read_client_credentials(client_json_path()); }

ClientCredentials read_client_credentials(const fs::path& client_file) {
    std::ifstream in(client_file, std::ios::binary);
    // A file that cannot be opened leaves as a filesystem_error, not as a drive_error like the
    // content checks below.
    if (!in) throw fs::filesystem_error("Could not read the Google OAuth client JSON", client_file,
                                        std::make_error_code(std::errc::io_error));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const json data = json::parse(text);  // not JSON at all: the reader's own error
    if (!data.is_object())
        throw drive_error(codes::CLIENT_JSON_INVALID,
                          QStringLiteral("Google OAuth client JSON must contain a top-level object."));
    json client = json::object();
    // An "installed" of {} or null gives way to "web", while one with content of the wrong type,
    // such as "abc", is taken and then refused by the object check below. With neither present,
    // client stays an empty object, passes that check and fails at the client id.
    if (const auto installed = data.find("installed"); installed != data.end() && has_content(*installed)) {
        client = *installed;
    } else if (const auto web = data.find("web"); web != data.end() && has_content(*web)) {
        client = *web;
    }
    if (!client.is_object())
        throw drive_error(codes::CLIENT_JSON_INVALID,
                          QStringLiteral("Google OAuth client JSON is missing the installed/web client object."));
    ClientCredentials credentials{.client_id = trimmed_text(client, "client_id"),
                                  .client_secret = trimmed_text(client, "client_secret")};
    // Both values are already trimmed, so a text of spaces fails like an absent one. The id is
    // tested first: a file lacking both reports the id.
    if (credentials.client_id.isEmpty())
        throw drive_error(codes::CLIENT_ID_MISSING, QStringLiteral("Google OAuth client ID is missing."));
    if (credentials.client_secret.isEmpty())
        throw drive_error(codes::CLIENT_SECRET_MISSING, QStringLiteral("Google OAuth client secret is missing."));
    return credentials;
}

} // namespace quillmere::storage::google_drive

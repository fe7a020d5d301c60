/*
 * Finds the OAuth client file and extracts the client id from it, refusing a file that does not
 * fit the desktop sign-in. The path comes from an environment variable or, when that is blank,
 * from the build channel's file name under the runtime folder, and it feeds the overload that
 * reads a given file. That overload loads the whole text, parses it and checks the members in a
 * fixed order, so the first broken rule decides the error. No result is kept here: every call
 * looks at the environment and the disk again.
 */
#include "storage/dropbox/client_config.h"

#include "base/paths.h"
#include "shell/core/app_build_channel.h"
#include "shell/core/app_metadata.h"
#include "shell/core/install_layout.h"
#include "storage/dropbox/errors.h"
#include "storage/json_fields.h"

#include <QCoreApplication>
#include <QDir>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace quillmere::storage::dropbox {
namespace fs = std::filesystem;
namespace {

QString expand_home(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    // mid(1) drops only the tilde and keeps the slash, so "~/a.json" with the home "/home/u" gives
    // "/home/u/a.json". The "~name/" form is not expanded and comes back unchanged.
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

// The trimmed text of a member; empty when it is missing or null. A value that is not text counts by its JSON.
QString member_text(const nlohmann::json& object, const char* key) { return json_member_text(object, key).trimmed(); }

} // namespace

fs::path runtime_root() { return shell::runtime_root(); }

QString expected_client_json_name() {
    return QString::fromLatin1(shell::build_channel() == shell::BUILD_CHANNEL_PROD ? PROD_CLIENT_JSON_NAME
                                                                                    : DEV_CLIENT_JSON_NAME);
}

fs::path client_json_path() {
    const QString configured = qEnvironmentVariable(CLIENT_JSON_ENV).trimmed();
    const fs::path candidate = configured.isEmpty()
                                   ? runtime_root() / "config" / base::to_path(expected_client_json_name())
                                   : base::to_path(expand_home(configured));
    // With an error_code the check answers false instead of throwing, so a path that cannot be
    // examined and a path that names a folder both end in the same "missing" error.
    std::error_code error;
    if (!fs::is_regular_file(candidate, error)) {
        throw dropbox_error(DROPBOX_CLIENT_JSON_MISSING,
                            QStringLiteral("Dropbox OAuth client JSON was not found: %1").arg(base::to_qstring(candidate)));
    }
    return candidate;
}

QString read_client_id() { return read_client_id(client_json_path()); }

QString read_client_id(const fs::path& client_json) {
    // Cleared so that a failed open does not report the errno of some earlier call; EIO stands in
    // below when the open sets none.
    errno = 0;
    std::ifstream in(client_json, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        throw fs::filesystem_error("Could not read the Dropbox OAuth client JSON", client_json,
                                   std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    }
    // An empty file opens without an error and only fails here, as a parse_error.
    const auto payload = nlohmann::json::parse(text);
    if (!payload.is_object()) {
        throw dropbox_error(DROPBOX_CLIENT_JSON_INVALID, QStringLiteral("Dropbox OAuth client JSON must contain an object."));
    }
    // A null or blank secret counts as absent. This check comes before the one for the id, so a
    // file with a secret and no id is reported for the secret.
    if (!member_text(payload, "client_secret").isEmpty()) {
        throw dropbox_error(DROPBOX_CLIENT_SECRET_NOT_ALLOWED,
                            QStringLiteral("Dropbox desktop OAuth JSON must not contain a client secret."));
    }
    const QString client_id = member_text(payload, "client_id");
    if (client_id.isEmpty()) {
        throw dropbox_error(DROPBOX_CLIENT_ID_MISSING, QStringLiteral("Dropbox OAuth client ID is missing."));
    }
    // The member is optional, but a value that is present must match the constant exactly: a
    // trailing slash or "localhost" in place of the numeric host is refused.
    const QString redirect_uri = member_text(payload, "redirect_uri");
    if (!redirect_uri.isEmpty() && redirect_uri != QLatin1String(LOOPBACK_REDIRECT_URI)) {
        throw dropbox_error(DROPBOX_REDIRECT_URI_INVALID,
                            QStringLiteral("Dropbox OAuth redirect URI must be the registered loopback callback."));
    }
    return client_id;
}

} // namespace quillmere::storage::dropbox


/*
 * Chooses the certificate file that Google requests are verified against and manages the user's
 * saved choice. google_drive_ca_bundle_status works through the candidates in order of precedence
 * and returns at the first usable one, along with how it was chosen; ca_bundle_path keeps only the
 * path. The saved choice lives in the parameters store, which is opened anew for each operation.
 * No result is cached here, so a save or a clear counts from the next status call on.
 */
#include "storage/google_drive/ca_bundle.h"

#include "base/paths.h"
#include "shell/core/app_parameters_store.h"
#include "storage/google_drive/client_config.h"
#include "storage/google_drive/errors.h"
#include "storage/google_drive/settings.h"

#include <QDir>
#include <QFileInfo>

#include <curl/curl.h>

#include <system_error>

namespace quillmere::storage::google_drive {
namespace {

namespace fs = std::filesystem;

constexpr const char* DEBIAN_CA_CERTIFICATES = "/etc/ssl/certs/ca-certificates.crt";

// The error_code overload turns a failed lookup, such as a folder without access, into false
// instead of an exception.
bool is_file(const QString& path) {
    std::error_code error;
    return !path.isEmpty() && fs::is_regular_file(base::to_path(path), error);
}

shell::AppParametersStore parameters(const CaBundleOptions& options) {
    return shell::open_app_parameters_store(options.parameters_db);
}

StorageError bundle_missing(const QString& candidate) {
    return drive_error(codes::CA_BUNDLE_MISSING, QStringLiteral("Configured CA bundle was not found: %1").arg(candidate));
}

} // namespace

fs::path bundled_ca_certificates() {
    std::error_code error;
    if (fs::is_regular_file(DEBIAN_CA_CERTIFICATES, error)) return DEBIAN_CA_CERTIFICATES;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // An older libcurl can return a shorter structure, so age is checked before the later field
    // cainfo is read.
    if (info && info->age >= CURLVERSION_NINTH && info->cainfo) return info->cainfo;
    return {};
}

GoogleDriveCABundleStatus google_drive_ca_bundle_status(const CaBundleOptions& options) {
    GoogleDriveCABundleStatus status;
    if (auto saved = parameters(options).get_text(QString(CA_BUNDLE_OVERRIDE_KEY))) {
        const QString trimmed = saved->trimmed();
        // A saved value of blanks counts as no override, so stored_override_valid ends up true for
        // it.
        if (!trimmed.isEmpty()) status.stored_override_path = trimmed;
    }
    if (status.stored_override_path) {
        const QString expanded = expand_home(*status.stored_override_path);
        if (is_file(expanded)) {
            status.active_path = expanded;
            status.active_source = QString::fromLatin1(CA_SOURCE_SAVED_OVERRIDE);
            status.stored_override_active = true;
            status.stored_override_valid = true;
            return status;
        }
    }
    // Reached with no override or with one whose file is gone. The second case goes on to the
    // other sources instead of throwing, and the status still carries the saved path with
    // stored_override_valid false.
    status.stored_override_active = false;
    status.stored_override_valid = !status.stored_override_path.has_value();

    // The order is the precedence. The first variable that is not blank decides: if its file is
    // missing the call throws, and a variable after it is not tried.
    const std::pair<QLatin1StringView, const char*> variables[] = {{CA_BUNDLE_ENV, CA_SOURCE_ENV},
                                                                   {SSL_CERT_FILE_ENV, CA_SOURCE_SSL_CERT_FILE}};
    for (const auto& [name, source] : variables) {
        const QString value = qEnvironmentVariable(name.data()).trimmed();
        if (value.isEmpty()) continue;
        const QString expanded = expand_home(value);
        if (!is_file(expanded)) throw bundle_missing(expanded);
        status.active_path = expanded;
        status.active_source = QString::fromLatin1(source);
        return status;
    }
    status.active_path = base::to_qstring(options.trustset ? *options.trustset : bundled_ca_certificates());
    status.active_source = QString::fromLatin1(CA_SOURCE_TRUSTSET);
    return status;
}

QString ca_bundle_path(const CaBundleOptions& options) { return google_drive_ca_bundle_status(options).active_path; }

void save_google_drive_ca_bundle_override(const QString& path, const CaBundleOptions& options) {
    const QString expanded = expand_home(path.trimmed());
    // Checked before the store is touched, so a bad path leaves an earlier override in place.
    if (!is_file(expanded)) throw bundle_missing(expanded);
    // Stored absolute: a relative path would mean another file whenever the working folder differs.
    parameters(options).set_text(QString(CA_BUNDLE_OVERRIDE_KEY), QFileInfo(expanded).absoluteFilePath());
}

void clear_google_drive_ca_bundle_override(const CaBundleOptions& options) {
    parameters(options).delete_key(QString(CA_BUNDLE_OVERRIDE_KEY));
}

} // namespace quillmere::storage::google_drive

#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace quillmere::storage::google_drive {

inline constexpr const char* CA_SOURCE_SAVED_OVERRIDE = "saved_override";
inline constexpr const char* CA_SOURCE_ENV = "QUILLMERE_CA_BUNDLE";
inline constexpr const char* CA_SOURCE_SSL_CERT_FILE = "SSL_CERT_FILE";
inline constexpr const char* CA_SOURCE_TRUSTSET = "trustset";

// The CA bundle that Google requests verify against, and how it was chosen.
struct GoogleDriveCABundleStatus {
    QString active_path;
    QString active_source;  // one of the CA_SOURCE_... texts
    std::optional<QString> stored_override_path;
    bool stored_override_active = false;
    // False only when an override is saved and its file does not exist.
    bool stored_override_valid = true;

    friend bool operator==(const GoogleDriveCABundleStatus&, const GoogleDriveCABundleStatus&) = default;
};

// Where the choice looks; tests point both elsewhere.
struct CaBundleOptions {
    std::optional<std::filesystem::path> parameters_db;  // none: the application's state database
    std::optional<std::filesystem::path> trustset;       // none: bundled_ca_certificates()
};

// The public CA set the application trusts by default: Debian's /etc/ssl/certs/ca-certificates.crt when
// present, else the bundle libcurl was built with (empty when neither is known).
std::filesystem::path bundled_ca_certificates();

// In this order: the saved override when its file exists, QUILLMERE_CA_BUNDLE, SSL_CERT_FILE, the bundled
// set. A set variable naming a missing file throws google_drive_ca_bundle_missing.
GoogleDriveCABundleStatus google_drive_ca_bundle_status(const CaBundleOptions& options = {});
QString ca_bundle_path(const CaBundleOptions& options = {});

// Stores the path ("~" expanded, made absolute) after checking that the file exists; throws
// google_drive_ca_bundle_missing and stores nothing otherwise.
void save_google_drive_ca_bundle_override(const QString& path, const CaBundleOptions& options = {});
void clear_google_drive_ca_bundle_override(const CaBundleOptions& options = {});

} // namespace quillmere::storage::google_drive

#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace quillmere::storage::net {

// The values of one OAuth sign-in with PKCE (S256).
struct PkceValues {
    QString verifier;   // 64 secure random bytes, base64url without padding (86 characters)
    QString challenge;  // S256 challenge of the verifier (43 characters)
    QString state;      // 24 secure random bytes, base64url without padding (32 characters)

    bool operator==(const PkceValues&) const = default;
};

PkceValues make_pkce_values();

// base64url, without padding, of the SHA-256 digest of the verifier's bytes.
QString pkce_challenge(const QString& verifier);

// Secure random bytes (OpenSSL) in base64url form without padding. Throws StorageError when the
// random source fails.
QString random_url_token(std::size_t byte_count);

QString base64url_unpadded(const QByteArray& bytes);

} // namespace quillmere::storage::net

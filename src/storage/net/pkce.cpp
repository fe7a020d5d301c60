/*
 * Produces the random and derived strings for an OAuth sign-in: secure random bytes are encoded as
 * base64url, and the challenge hashes the encoded verifier text.
 */
#include "storage/net/pkce.h"

#include "errors/storage_error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace quillmere::storage::net {

QString base64url_unpadded(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString random_url_token(std::size_t byte_count) {
    QByteArray bytes(static_cast<qsizetype>(byte_count), Qt::Uninitialized);
    // RAND_bytes reports success only with 1. The buffer starts uninitialised, so encoding it
    // after any other result would turn leftover memory into a token.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1)
        throw StorageError(QStringLiteral("The secure random source failed."));
    return base64url_unpadded(bytes);
}

QString pkce_challenge(const QString& verifier) {
    const QByteArray input = verifier.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.constData(), static_cast<size_t>(input.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        throw StorageError(QStringLiteral("SHA-256 is unavailable."));
    // Only the first length bytes are digest, 32 for SHA-256; the rest of the buffer is unset.
    return base64url_unpadded(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)));
}

PkceValues make_pkce_values() {
    PkceValues values;
    values.verifier = random_url_token(64);
    // Needs the finished verifier, because the server recomputes this hash from it.
    values.challenge = pkce_challenge(values.verifier);
    values.state = random_url_token(24);
    return values;
}

} // namespace quillmere::storage::net

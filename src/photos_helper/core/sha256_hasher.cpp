/*
 * Computes SHA-256 over data that arrives in pieces and returns it as hexadecimal text, with
 * CommonCrypto on Apple platforms and OpenSSL's EVP elsewhere. The constructor starts the digest,
 * update() feeds it in call order, and finalize_hex() closes it, so no update may follow.
 */
#include "photos_helper/core/sha256_hasher.h"

#include <stdexcept>

#ifdef __APPLE__
#include <CommonCrypto/CommonDigest.h>
#else
#include <openssl/evp.h>
#endif

namespace quillmere::photos_helper {

namespace {

std::string hex(const unsigned char* digest, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // The high half of the byte comes first: 0xa3 gives "a" and then "3".
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xf];
    }
    return text;
}

} // namespace

#ifdef __APPLE__

struct Sha256Hasher::State {
    CC_SHA256_CTX context;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) { CC_SHA256_Init(&state_->context); }
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(const void* data, std::size_t size) {
    // CommonCrypto takes 32-bit lengths.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Rounds of at most 1 GiB keep the cast from cutting the length; 3 GiB takes three rounds.
        const auto part = static_cast<CC_LONG>(size > 0x40000000 ? 0x40000000 : size);
        CC_SHA256_Update(&state_->context, bytes, part);
        bytes += part;
        size -= part;
    }
}

std::string Sha256Hasher::finalize_hex() {
    unsigned char digest[CC_SHA256_DIGEST_LENGTH];
    CC_SHA256_Final(digest, &state_->context);
    return hex(digest, sizeof digest);
}

#else

struct Sha256Hasher::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    // If this throws, the already built state_ is still destroyed, and its destructor frees the
    // context.
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(const void* data, std::size_t size) {
    if (size) EVP_DigestUpdate(state_->context, data, size);
}

std::string Sha256Hasher::finalize_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // OpenSSL sets length to 32 here, so just that part of the larger buffer becomes text.
    EVP_DigestFinal_ex(state_->context, digest, &length);
    return hex(digest, length);
}

#endif

} // namespace quillmere::photos_helper

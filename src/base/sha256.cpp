/*
 * Computes SHA-256 digests as hex text, for bytes in memory or for a file read block by block.
 * Both helpers feed one Sha256 object, which owns an OpenSSL context: construction starts it,
 * updates add input in order, and hex_digest ends it, after which no more input may be added.
 * Copying duplicates the context midway, while moving leaves the source without one, fit only to
 * be destroyed or assigned to.
 */
#include "base/sha256.h"

#include "base/safe_file.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillmere::base {
namespace {

// Fetched once: a digest named by EVP_sha256() is looked up again in the provider's shared table by every
// EVP_DigestInit_ex, under its lock, which cost as much as hashing a small file and more where threads hash at
// once. Kept for the process's life.
const EVP_MD* sha256_method() {
    // The initializer runs once even when several threads arrive together. If the fetch fails, the
    // built-in method serves instead.
    static const EVP_MD* const method = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return method;
}

} // namespace

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    // Also covers a constructor that throws: impl_ is already built by then, and freeing a null
    // context does nothing.
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, sha256_method(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::Sha256(const Sha256& other) : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx || EVP_MD_CTX_copy_ex(impl_->ctx, other.impl_->ctx) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

// Defaulted here, not in the header, because unique_ptr needs the complete Impl to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    if (size) EVP_DigestUpdate(impl_->ctx, data, size);
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(impl_->ctx, digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half of the byte first: 0x3c gives "3", then "c". The 32 bytes of a digest become
        // 64 characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xf];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

FileDigest sha256_file(const std::filesystem::path& path, const ShouldCancel& should_cancel) {
    const UniqueFd fd = open_regular_for_reading(path);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<char> buffer(kBlock);
    Sha256 hash;
    FileDigest result;
    for (;;) {
        // Asked before each read, so even an empty file can be cancelled, and a cancel waits for
        // one block at most.
        if (cancel_requested(should_cancel)) throw OperationCanceled("cancelled");
        const ssize_t n = ::read(fd.get(), buffer.data(), kBlock);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), path.string());
        }
        if (n == 0) break;
        hash.update(buffer.data(), static_cast<std::size_t>(n));
        // Counts the bytes hashed, not a size asked for beforehand, so size and hex agree even if
        // the file grows during the reads.
        result.size += static_cast<std::uint64_t>(n);
    }
    result.hex = hash.hex_digest();
    return result;
}

} // namespace quillmere::base

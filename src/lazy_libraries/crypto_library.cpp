// libcrypto, opened the first time something is hashed or a random token is drawn: the library is large, with
// thousands of relocations, and a start-up that shows the home window hashes nothing.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "lazy_libraries/lazy_library.h"

namespace {

struct Crypto {
    decltype(::EVP_MD_CTX_new)* ctx_new;
    decltype(::EVP_MD_CTX_free)* ctx_free;
    decltype(::EVP_MD_CTX_copy_ex)* ctx_copy;
    decltype(::EVP_DigestInit_ex)* digest_init;
    decltype(::EVP_DigestUpdate)* digest_update;
    decltype(::EVP_DigestFinal_ex)* digest_final;
    decltype(::EVP_Digest)* digest;
    decltype(::EVP_sha256)* sha256;
    decltype(::EVP_MD_fetch)* md_fetch;
    decltype(::RAND_bytes)* rand_bytes;
};

const Crypto& crypto() {
    return quillmere::lazy::lazy_table<Crypto>(QM_CRYPTO_SONAME, [](const auto& library, Crypto& c) {
        using quillmere::lazy::look_up;
        look_up(library, "EVP_MD_CTX_new", c.ctx_new);
        look_up(library, "EVP_MD_CTX_free", c.ctx_free);
        look_up(library, "EVP_MD_CTX_copy_ex", c.ctx_copy);
        look_up(library, "EVP_DigestInit_ex", c.digest_init);
        look_up(library, "EVP_DigestUpdate", c.digest_update);
        look_up(library, "EVP_DigestFinal_ex", c.digest_final);
        look_up(library, "EVP_Digest", c.digest);
        look_up(library, "EVP_sha256", c.sha256);
        look_up(library, "EVP_MD_fetch", c.md_fetch);
        look_up(library, "RAND_bytes", c.rand_bytes);
    });
}

} // namespace

// Without the library every call fails as libcrypto's own calls fail: a null context or digest, a zero result.
extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new(void) { return crypto().ctx_new ? crypto().ctx_new() : nullptr; }

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
    if (ctx && crypto().ctx_free) crypto().ctx_free(ctx);
}

int EVP_MD_CTX_copy_ex(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
    return crypto().ctx_copy ? crypto().ctx_copy(out, in) : 0;
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
    return crypto().digest_init ? crypto().digest_init(ctx, type, impl) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
    return crypto().digest_update ? crypto().digest_update(ctx, data, count) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size) {
    return crypto().digest_final ? crypto().digest_final(ctx, md, size) : 0;
}

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl) {
    return crypto().digest ? crypto().digest(data, count, md, size, type, impl) : 0;
}

const EVP_MD* EVP_sha256(void) { return crypto().sha256 ? crypto().sha256() : nullptr; }

EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* ctx, const char* algorithm, const char* properties) {
    return crypto().md_fetch ? crypto().md_fetch(ctx, algorithm, properties) : nullptr;
}

int RAND_bytes(unsigned char* buf, int num) { return crypto().rand_bytes ? crypto().rand_bytes(buf, num) : 0; }

} // extern "C"

#pragma once

// Incremental SHA-256 of the helper: libcrypto's EVP on Linux, CommonCrypto on Apple platforms, so that the
// helper links only system libraries there.

#include <cstddef>
#include <memory>
#include <string>

namespace quillmere::photos_helper {

class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(const void* data, std::size_t size);
    // 64 lowercase hexadecimal digits; ends the computation.
    std::string finalize_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillmere::photos_helper

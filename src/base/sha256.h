#pragma once

#include "base/cancel.h"
#include "base/error.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere::base {

// Incremental SHA-256 through OpenSSL's EVP interface.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    // The computation so far, to go on from apart: bytes that several inputs share are hashed once.
    Sha256(const Sha256& other);
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    std::string hex_digest();  // lower-case; ends the computation

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(std::string_view bytes);

struct FileDigest {
    std::string hex;
    std::uint64_t size = 0;
};

// Hashes a file in 1 MiB reads; throws std::system_error on I/O errors and
// OperationCanceled ("cancelled") when should_cancel answers true between reads.
FileDigest sha256_file(const std::filesystem::path& path, const ShouldCancel& should_cancel = {});

} // namespace quillmere::base

#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace quillmere::storage {

inline constexpr const char* CAPACITY_STATUS_OK = "ok";
inline constexpr const char* CAPACITY_STATUS_INSUFFICIENT_SPACE = "insufficient_space";

// A cloud target's verdict on whether it can take the bytes a preview would copy. A verdict that blocks
// stops Sync in the window.
struct PreviewCapacityCheck {
    QString provider;
    std::int64_t required_bytes = 0;
    std::optional<std::int64_t> available_bytes;
    QString status;   // CAPACITY_STATUS_OK or CAPACITY_STATUS_INSUFFICIENT_SPACE
    QString message;  // shown to the user
    bool blocks_sync = false;

    friend bool operator==(const PreviewCapacityCheck&, const PreviewCapacityCheck&) = default;
};

} // namespace quillmere::storage

#pragma once

#include "base/sqlite.h"

#include <optional>
#include <utility>

namespace quillmere::photo_archive {

// The connection an operation holds, or one of the call's own that closes with it.
class ConnectionLease {
public:
    explicit ConnectionLease(base::Database own) : own_(std::move(own)) {}
    explicit ConnectionLease(base::Database* held) : held_(held) {}
    base::Database& operator*() { return held_ ? *held_ : *own_; }

private:
    std::optional<base::Database> own_;
    base::Database* held_ = nullptr;
};

} // namespace quillmere::photo_archive

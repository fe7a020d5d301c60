#pragma once

#include "storage/storage_location.h"

#include <QString>

#include <ostream>

// Readable values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quillmere::storage {
inline void PrintTo(const StorageLocation& location, std::ostream* out) {
    *out << location.provider().toStdString() << ":" << location.root_id().toStdString() << ":"
         << location.provider_path().toStdString();
}
} // namespace quillmere::storage

#pragma once

#include "storage/storage_location.h"
#include "support/qt_printers.h"

#include <ostream>

// Readable storage values in test failure messages (Qt's own come from the shared printers).

namespace quillmere::storage {
inline void PrintTo(const StorageLocation& location, std::ostream* out) {
    *out << location.provider().toStdString() << ":" << location.root_id().toStdString() << ":"
         << location.provider_path().toStdString();
}
} // namespace quillmere::storage

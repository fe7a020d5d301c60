#pragma once

#include <QString>

namespace quillmere::storage::dropbox {

// Full Unicode case folding ("Straße" and "STRASSE" fold alike), which Qt's toCaseFolded (simple
// folding only) does not give. Listings are ordered by it.
QString full_case_fold(const QString& text);

} // namespace quillmere::storage::dropbox

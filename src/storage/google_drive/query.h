#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace quillmere::storage::google_drive {

// Query parameters in the order they are sent.
using QueryParams = std::vector<std::pair<QString, QString>>;

// application/x-www-form-urlencoded: UTF-8, blanks as "+", everything but letters, digits and "_.-~" as %XX.
QString form_encode(const QueryParams& params);

// An item id as one path segment: everything but letters, digits, "-", "_" and "~" as %XX, so an id can
// never reach another API path (no "/", no dot segments).
QString encode_path_segment(const QString& id);

// A text as a quoted literal of a Drive "q" query: backslashes doubled first, then "'" as "\'".
QString q_literal(const QString& text);

} // namespace quillmere::storage::google_drive

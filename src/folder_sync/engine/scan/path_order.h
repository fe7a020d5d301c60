#pragma once

// The text form and the order of relative paths: every list that a scan or a preview gives is in this order.

#include "base/paths.h"

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::folder_sync {

using base::posix_qstring;
using base::posix_text;

// Path order on POSIX texts: component by component, each by code point ("/" sorts before every other
// character, so a/b comes before a-b).
bool path_order_less(std::string_view a, std::string_view b);
void sort_path_order(std::vector<std::string>& posix_paths);

struct PathOrderLess {
    bool operator()(const std::string& a, const std::string& b) const { return path_order_less(a, b); }
};

namespace detail {
// The root and a relative POSIX path joined by one "/".
std::string join_path(const std::string& root, std::string_view relative);
} // namespace detail

} // namespace quillmere::folder_sync

#pragma once

// Small file and text helpers shared by the observability modules (not public API).

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::observability::detail {

// Whole file as bytes; std::nullopt when it does not exist. Other failures throw std::system_error.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// Creates or empties a file.
void write_empty_file(const std::filesystem::path& path);

// Appends bytes with one write on an O_APPEND descriptor, creating the file when missing.
void append_to_file(const std::filesystem::path& path, std::string_view bytes);

inline QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }

} // namespace quillmere::observability::detail

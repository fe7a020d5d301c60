#pragma once

// Every text file the engine writes goes through these, so that a symbolic link planted at an output path is
// replaced by a regular file instead of redirecting the write to the link's destination.

#include <QString>

#include <filesystem>
#include <string_view>

namespace quillmere::folder_sync {

// Removes a symbolic link (dangling or not) at the path, never its destination. True when it removed one.
bool prepare_regular_output_file(const std::filesystem::path& path);

// Creates or truncates the file and writes the UTF-8 text. True when a link at the path was replaced.
bool write_text_output(const std::filesystem::path& path, const QString& contents);
// Appends the UTF-8 text (creating the file). True when a link at the path was replaced.
bool append_text_output(const std::filesystem::path& path, const QString& contents);
// The same for bytes as they are, for lists of file names the program reads back.
bool write_bytes_output(const std::filesystem::path& path, std::string_view contents);
bool append_bytes_output(const std::filesystem::path& path, std::string_view contents);

} // namespace quillmere::folder_sync

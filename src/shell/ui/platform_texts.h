#pragma once

// Words for the computer and its file manager that are true on the system the window runs on.

#include <QString>

#include <optional>

namespace quillmere::shell {

// "this Mac" on macOS, "this PC" on Windows, "this computer" elsewhere. The platform name is
// QSysInfo::productType()'s, the running system's when none is given.
QString this_computer_phrase(const std::optional<QString>& platform = std::nullopt);
// "Finder" on macOS, "File Explorer" on Windows, "the file manager" elsewhere.
QString file_manager_name(const std::optional<QString>& platform = std::nullopt);

} // namespace quillmere::shell

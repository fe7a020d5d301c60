#pragma once

// The names of the temporary files that this program's copies write beside their targets. The walk knows them
// by name, so that a copy cut short never shows as a file of either side, and a run removes the ones an earlier
// run left behind.

#include "folder_sync/engine/output/run_log.h"

#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::folder_sync {

// ".{name}.quillmere-{13 random base-36 digits}.tmp", the name cut to stay within the file-name limit.
std::string own_temporary_name(std::string_view file_name);

// True for names that own_temporary_name makes, and only for those.
bool is_own_temporary_name(std::string_view name);

// Removes the regular files with such names below the target root (excluded folders are not entered, links
// neither followed nor removed), logs how many went and how many could not, and returns the number removed.
// Only a run that writes into the target calls it.
std::int64_t remove_own_temporaries(const std::filesystem::path& target_root, const QStringList& patterns,
                                    Logger& logger);

} // namespace quillmere::folder_sync

#pragma once

// What an issue report does with the exported bundle: the Desktop copy (a zip of the bundle
// folder), the bundle's context and the failure of a report that could not be exported.

#include "base/error.h"
#include "shell/observability/failure_classification.h"
#include "shell/observability/issue_bundle.h"

#include <QString>

#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::folder_sync::ui {

class DesktopCopyError : public TracedError {
public:
    using TracedError::TracedError;
};

// The bytes of a Deflate zip holding every regular file below the folder under its path
// relative to it (no top folder, no folder entries), in path order. Links are not followed.
// Throws DesktopCopyError or std::system_error.
std::string zip_folder(const std::filesystem::path& folder);

// The first free name among "{stem}{ext}", "{stem}-2{ext}", "{stem}-3{ext}", ... in the folder.
// Writing goes through create-only opens, so an existing file (or link) is never written over.
// For a bundle folder: "{folder name}.zip"; for a single-file bundle: a copy with its times and
// permission bits. None when home has no Desktop folder. home: none means the user's home.
std::optional<std::filesystem::path> copy_issue_bundle_to_desktop(
    const std::filesystem::path& bundle_path, const std::optional<std::filesystem::path>& home = std::nullopt);

observability::IssueBundleContext build_issue_bundle_context(
    const std::vector<std::filesystem::path>& related_artifacts, const observability::ObservedFailure& failure,
    const QString& failure_id, const QString& sync_mode, const QString& backend, const QString& user_note);

// The classified failure of an export that threw.
observability::ObservedFailure build_issue_report_failure(std::exception_ptr error, const QString& backend);

} // namespace quillmere::folder_sync::ui

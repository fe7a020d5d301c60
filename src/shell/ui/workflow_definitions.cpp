/*
 * Builds the rows of the home window's tools and serves them from one shared table made on first
 * use for the running system. The builder takes the platform name as an argument, so the rows for
 * another system can be made without touching the shared table. Lookup by id scans the shared
 * table and hands out a copy. The platform decides only the status of the Photos row.
 */
#include "shell/ui/workflow_definitions.h"

#include "shell/core/app_platform_dirs.h"

namespace quillmere::shell {

std::vector<WorkflowDefinition> build_workflow_definitions(const QString& platform_name) {
    // The comparison is exact and case-sensitive: "darwin" makes the Photos row available, while
    // "Darwin", "linux" or an empty name leaves it in the table as unavailable.
    const bool macos = platform_name == QLatin1StringView("darwin");
    const QString download_reports = QStringLiteral("Download the visible activity log and current-run report on demand");
    // The order here is the tile order. A field that a row leaves out keeps the struct's default,
    // so the first three rows are "available" and carry no badge; the Photos row sets its status
    // and badge itself.
    return {
        WorkflowDefinition{
            .workflow_id = QStringLiteral("folder_sync"),
            .title = QStringLiteral("Folder Sync"),
            .summary = QStringLiteral("Keep two folders aligned with preview-first sync, mirror, and backup controls."),
            .capabilities = {QStringLiteral("Compare source and target before changing anything"),
                             QStringLiteral("Copy / update safely or mirror with target cleanup"), download_reports},
        },
        WorkflowDefinition{
            .workflow_id = QStringLiteral("duplicate_finder"),
            .title = QStringLiteral("Duplicate Finder"),
            .summary = QStringLiteral("Free up space by reviewing confirmed duplicate files before cleaning them up."),
            .capabilities = {QStringLiteral("Scan one folder and group confirmed duplicate files"),
                             QStringLiteral("Review full paths, size, and modified time before cleanup"),
                             QStringLiteral("Keep the newest file in every duplicate group with explicit confirmation"),
                             download_reports},
        },
        WorkflowDefinition{
            .workflow_id = QStringLiteral("file_reviewer"),
            .title = QStringLiteral("File Reviewer"),
            .summary = QStringLiteral("Investigate large or stale files when you need a deeper manual cleanup pass."),
            .capabilities = {QStringLiteral("Surface space-heavy files worth reviewing"),
                             QStringLiteral("Review largest files, folders, and categories before acting"),
                             QStringLiteral("Copy, move, or delete selected files with local reports"), download_reports},
        },
        WorkflowDefinition{
            .workflow_id = QStringLiteral("photo_archive"),
            .title = QStringLiteral("Photos Archive"),
            .summary = QStringLiteral("Archive verified Apple Photos originals and reclaim iCloud space deliberately."),
            .capabilities = {QStringLiteral("Preview older Photos media before downloading or copying"),
                             QStringLiteral("Archive originals in resumable, SHA-256-verified chunks"),
                             QStringLiteral("Remove only verified selections to Recently Deleted after confirmation")},
            .status = macos ? QStringLiteral("available") : QStringLiteral("unavailable"),
            .platform_badge = QStringLiteral("macOS only"),
            .platform_badge_info =
                QStringLiteral("Uses Apple's Photos framework to safely read and archive items from the Photos app."),
        },
    };
}

const std::vector<WorkflowDefinition>& workflow_definitions() {
    // The static is initialised once, on the first call, and the language makes that safe when
    // several threads arrive together. The reference stays valid until the statics are destroyed
    // at exit.
    static const std::vector<WorkflowDefinition> table = build_workflow_definitions(current_platform_name());
    return table;
}

// The copy lets a caller keep or change the row without affecting the table. "folder_sync" finds
// the first row; "Folder_Sync" or " folder_sync" gives nullopt.
std::optional<WorkflowDefinition> workflow_by_id(const QString& workflow_id) {
    for (const WorkflowDefinition& definition : workflow_definitions()) {
        if (definition.workflow_id == workflow_id) return definition;
    }
    return std::nullopt;
}

} // namespace quillmere::shell

#pragma once

// The fixed table of tools that the home window shows as tiles. The tool ids are also the
// observability workflows and the support-prompt keys.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quillmere::shell {

struct WorkflowDefinition {
    QString workflow_id;
    QString title;
    QString summary;
    QStringList capabilities;
    QString status = QStringLiteral("available");  // "available" or "unavailable"
    std::optional<QString> platform_badge{};
    std::optional<QString> platform_badge_info{};

    bool is_available() const { return status == QLatin1StringView("available"); }
    bool operator==(const WorkflowDefinition&) const = default;
};

// The table for a platform name as current_platform_name() gives it ("darwin", "linux", ...).
std::vector<WorkflowDefinition> build_workflow_definitions(const QString& platform_name);
// The table of the running system, in tile order; built once.
const std::vector<WorkflowDefinition>& workflow_definitions();
// The row with exactly this id (no trimming, no case folding).
std::optional<WorkflowDefinition> workflow_by_id(const QString& workflow_id);

} // namespace quillmere::shell

/*
 * Keeps a process-wide map from tool id to window builder and a pointer to the current main
 * window. The factory looks the id up on each call, so it also finds builders registered after it
 * was made.
 */
#include "shell/ui/workflow_windows.h"

#include <QMainWindow>
#include <QPointer>

#include <map>

namespace quillmere::shell {
namespace {

std::map<QString, ToolWindowBuilder>& builders() {
    static std::map<QString, ToolWindowBuilder> registered;
    return registered;
}

// QPointer does not own the window and turns null when it is destroyed, so readers get nullptr
// instead of a dangling pointer.
QPointer<QWidget>& current_window() {
    static QPointer<QWidget> window;
    return window;
}

} // namespace

void register_tool_window(const QString& workflow_id, ToolWindowBuilder builder) {
    builders()[workflow_id] = std::move(builder);
}

ToolWindowBuilder registered_tool_window(const QString& workflow_id) {
    const auto found = builders().find(workflow_id);
    return found == builders().end() ? ToolWindowBuilder{} : found->second;
}

WorkflowWindowFactory registered_workflow_windows() {
    return [](const QString& workflow_id, const ToolWindowArgs& args) -> QMainWindow* {
        const ToolWindowBuilder builder = registered_tool_window(workflow_id);
        return builder ? builder(args) : nullptr;
    };
}

void set_current_main_window(QWidget* window) {
    current_window() = window;
}

QWidget* current_main_window() {
    return current_window().data();
}

} // namespace quillmere::shell

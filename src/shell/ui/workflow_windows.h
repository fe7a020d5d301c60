#pragma once

// The tool windows the home window can open. Each tool library registers the builder of its
// window at start-up; a tool without one is not available in this build. GUI thread only.

#include <QString>

#include <functional>

class QMainWindow;
class QWidget;

namespace quillmere::observability {
class ObservabilitySession;
}

namespace quillmere::shell {

// What every tool window's constructor receives.
struct ToolWindowArgs {
    observability::ObservabilitySession* observability = nullptr;
    // Shows the home window again; a tool calls it on "Back to Home" and then closes itself.
    std::function<void()> on_return_home{};
};

// Builds a new top-level tool window (no parent) that is not shown yet.
using ToolWindowBuilder = std::function<QMainWindow*(const ToolWindowArgs& args)>;

// Registers or replaces the builder of one tool id.
void register_tool_window(const QString& workflow_id, ToolWindowBuilder builder);
// The registered builder, or an empty one.
ToolWindowBuilder registered_tool_window(const QString& workflow_id);

// By tool id: a new window, or nullptr for a tool without a window.
using WorkflowWindowFactory = std::function<QMainWindow*(const QString& workflow_id, const ToolWindowArgs& args)>;
// The factory over the registered builders.
WorkflowWindowFactory registered_workflow_windows();

// The window that is the application's main window now (the home window or the open tool
// window). Held so that window stays alive; nothing else reads it.
void set_current_main_window(QWidget* window);
QWidget* current_main_window();

} // namespace quillmere::shell

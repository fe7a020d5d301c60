#pragma once

// The end of the program on SIGINT and SIGTERM (and SIGBREAK where it exists): a logout, a shutdown or a
// kill. The handler only sets a flag; a 200 ms pump on the GUI thread picks it up, so the quit runs on the
// GUI thread. Nobody is there to answer: windows close without a prompt or a question, running work is
// cancelled and settled as in the frame's hard close, and whatever still holds the program (a window that
// refuses to close, an open dialog) is ended after a short grace.

#include <chrono>
#include <functional>

class QApplication;
class QTimer;

namespace quillmere::app {

inline constexpr char QUIT_REQUESTED_PROPERTY[] = "_quit_requested_from_signal";
inline constexpr std::chrono::milliseconds TERMINAL_QUIT_GRACE{3000};

struct TerminalSignalOptions {
    int pump_interval_ms = 200;
    // How long the windows get to close by themselves before the event loop is ended regardless.
    std::chrono::milliseconds grace = TERMINAL_QUIT_GRACE;
    // Ends the event loop and every dialog's loop inside it; none: QCoreApplication::exit(0).
    std::function<void()> end_event_loop{};
};

// Installs the handlers and starts the pump (owned by the application). Returns the pump.
QTimer* install_terminal_signal_handlers(QApplication* app, TerminalSignalOptions options = {});

// GUI thread: the first request marks the application as ending, schedules the quit step for the next turn
// of the event loop and the end of the loop after the grace; every later one is ignored.
void handle_quit_request(QApplication* app);

// Closes the visible windows, or ends the event loop when none is visible.
void run_quit_step(QApplication* app);

} // namespace quillmere::app

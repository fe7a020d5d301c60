#pragma once

// An orderly quit on SIGINT and SIGTERM (and SIGBREAK where it exists). The handler only sets
// a flag; a 200 ms pump on the GUI thread picks it up, so the quit runs on the GUI thread.

class QApplication;
class QTimer;

namespace quillmere::app {

inline constexpr char QUIT_REQUESTED_PROPERTY[] = "_quit_requested_from_signal";

// Installs the handlers and starts the pump (owned by the application). Returns the pump.
QTimer* install_terminal_signal_handlers(QApplication* app, int pump_interval_ms = 200);

// GUI thread: the first request schedules the quit step for the next turn of the event loop;
// every later one is ignored.
void handle_quit_request(QApplication* app);

// Closes the visible windows through their own close guards, or ends the event loop when
// none is visible.
void run_quit_step(QApplication* app);

} // namespace quillmere::app

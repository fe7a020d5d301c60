#include "app/terminal_signals.h"

#include "shell/core/slot_guard.h"
#include "shell/ui/tool_window_frame.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <csignal>

namespace quillmere::app {
namespace {

std::atomic<bool> signal_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The options of the installed handlers; GUI thread only.
TerminalSignalOptions& installed_options() {
    static TerminalSignalOptions options;
    return options;
}

extern "C" void record_terminal_signal(int) {
    signal_pending.store(true, std::memory_order_relaxed);
}

void install_handler(int signal_number) {
    struct sigaction action {};
    action.sa_handler = &record_terminal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

} // namespace

QTimer* install_terminal_signal_handlers(QApplication* app, TerminalSignalOptions options) {
    install_handler(SIGINT);
    install_handler(SIGTERM);
#ifdef SIGBREAK
    install_handler(SIGBREAK);
#endif
    auto* pump = new QTimer(app);
    pump->setInterval(options.pump_interval_ms);
    installed_options() = std::move(options);
    QObject::connect(pump, &QTimer::timeout, app, shell::guarded_slot([app] {
        if (signal_pending.exchange(false, std::memory_order_relaxed)) handle_quit_request(app);
    }));
    pump->start();
    return pump;
}

void handle_quit_request(QApplication* app) {
    if (app->property(QUIT_REQUESTED_PROPERTY).toBool()) return;
    app->setProperty(QUIT_REQUESTED_PROPERTY, true);
    app->setProperty(shell::TERMINAL_QUIT_PROPERTY, true);
    QTimer::singleShot(0, app, shell::guarded_slot([app] { run_quit_step(app); }));
    // A window that keeps itself open, or a dialog a window opened while closing, must not keep the
    // program: the system kills it soon anyway, without letting it settle anything.
    std::function<void()> end_event_loop = installed_options().end_event_loop;
    if (!end_event_loop) end_event_loop = [] { QCoreApplication::exit(0); };
    QTimer::singleShot(installed_options().grace, app, shell::guarded_slot([end_event_loop] {
                           if (!QCoreApplication::closingDown()) end_event_loop();
                       }));
}

void run_quit_step(QApplication* app) {
    if (QCoreApplication::closingDown()) return;
    bool any_visible = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            any_visible = true;
            break;
        }
    }
    if (any_visible) {
        // The tool windows close without asking; the loop ends when the last one has closed.
        QApplication::closeAllWindows();
    } else {
        app->exit(0);
    }
}

} // namespace quillmere::app

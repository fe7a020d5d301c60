// Preloaded into a Qt Widgets program by startup_timer: when the first window has finished its first
// paint, writes the monotonic time in nanoseconds to the descriptor named by QM_PROBE_FD, then quits
// the application the ordinary way, so the program's own exit path still runs.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <ctime>
#include <string>

#include <unistd.h>

namespace {

class FirstPaintProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!in_front_ && event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            // The program's own filters, installed later, come first; installed again, ours is first
            // again, so that the timing is queued ahead of work the program holds back until the paint.
            in_front_ = true;
            QCoreApplication::instance()->installEventFilter(this);
        }
        if (!armed_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            armed_ = true;
            // Queued behind the paint pass, so the whole window, flushed, is what gets timed.
            QTimer::singleShot(0, this, [] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                report(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void report(long long nanoseconds) {
        const char* fd_text = std::getenv("QM_PROBE_FD");
        if (fd_text == nullptr) return;
        const std::string line = std::to_string(nanoseconds) + "\n";
        const int fd = std::atoi(fd_text);
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }

    bool in_front_ = false;
    bool armed_ = false;
};

void install_probe() {
    // The program's own children are not measured.
    ::unsetenv("LD_PRELOAD");
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new FirstPaintProbe(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install_probe)

#include "app/deferred_startup_work.h"

#include "shell/core/slot_guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <utility>

namespace quillmere::app {

DeferredStartupWork::DeferredStartupWork(std::function<void()> work, QObject* parent)
    : QObject(parent), work_(std::move(work)) {}

DeferredStartupWork::~DeferredStartupWork() {
    shell::run_guarded([this] { run_pending(); });
}

void DeferredStartupWork::run_after_first_paint(QWidget* window) {
    window_ = window;
    // The window's children paint it, so the filter watches every object until the first of them.
    QCoreApplication::instance()->installEventFilter(this);
}

void DeferredStartupWork::run_pending() {
    // Taken first, so that work which fails is not retried.
    std::function<void()> work = std::exchange(work_, nullptr);
    if (work) work();
}

bool DeferredStartupWork::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && window_ != nullptr &&
        static_cast<QWidget*>(watched)->window() == window_) {
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued, so that the whole paint pass, flushed to the screen, comes first.
        QTimer::singleShot(0, this, shell::guarded_slot([this] { run_pending(); }));
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillmere::app

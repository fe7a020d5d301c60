#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace quillmere::app {

// Start-up work that the first window does not need in order to be drawn. It runs once: on the
// turn of the event loop after that window's first paint, or earlier through run_pending() (at
// exit, when the loop ended before any paint), or at the latest when this object is destroyed, so
// it is never lost. GUI thread only.
class DeferredStartupWork : public QObject {
public:
    explicit DeferredStartupWork(std::function<void()> work, QObject* parent = nullptr);
    // Still pending here means start-up failed on the way; failures go to the top-level handler.
    ~DeferredStartupWork() override;

    void run_after_first_paint(QWidget* window);
    // Runs the work unless it has run; what it throws reaches the caller.
    void run_pending();
    bool pending() const { return static_cast<bool>(work_); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> work_;
    QPointer<QWidget> window_;
};

} // namespace quillmere::app

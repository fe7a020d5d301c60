/*
 * Collects replaced result rows and hands them to the global thread pool as one batch, when a
 * single-shot timer fires or the object is destroyed.
 */
#include "file_reviewer/ui/retired_results.h"

#include "shell/core/slot_guard.h"

#include <QThreadPool>

#include <utility>

namespace quillmere::file_reviewer::ui {

RetiredResults::RetiredResults(std::chrono::milliseconds delay) {
    timer_.setSingleShot(true);
    timer_.setInterval(delay);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, shell::guarded_slot([this] { release(); }));
}

RetiredResults::~RetiredResults() {
    shell::run_guarded([this] { release(); });
}

void RetiredResults::retire(std::shared_ptr<const void> rows) {
    if (!rows) return;
    held_.push_back(std::move(rows));
    // A running timer is not restarted, so frequent reloads can't keep postponing the release.
    if (!timer_.isActive()) timer_.start();
}

void RetiredResults::release() {
    timer_.stop();
    if (held_.empty()) return;
    QThreadPool::globalInstance()->start([held = std::move(held_)]() mutable { held.clear(); });
    held_.clear();
}

} // namespace quillmere::file_reviewer::ui

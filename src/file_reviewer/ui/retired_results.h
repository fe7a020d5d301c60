#pragma once

// Rows the views no longer show, let go a while after they were replaced. Freeing a large run's rows takes a
// core for tens of milliseconds; started as the reload is drawn, or as the next action's first questions are
// asked, it takes that core from the window's drawing on a busy machine. GUI thread only.

#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

namespace quillmere::file_reviewer::ui {

inline constexpr std::chrono::milliseconds RESULTS_RELEASE_DELAY{300};

class RetiredResults final {
public:
    explicit RetiredResults(std::chrono::milliseconds delay = RESULTS_RELEASE_DELAY);
    // What is still held goes to the pool at once: nothing is freed on this thread.
    ~RetiredResults();
    RetiredResults(const RetiredResults&) = delete;
    RetiredResults& operator=(const RetiredResults&) = delete;

    // Holds `rows` until the delay has passed since the oldest rows held now, then drops them on a pool thread.
    void retire(std::shared_ptr<const void> rows);
    bool holding() const { return !held_.empty(); }

private:
    void release();

    QTimer timer_;
    std::vector<std::shared_ptr<const void>> held_;
};

} // namespace quillmere::file_reviewer::ui

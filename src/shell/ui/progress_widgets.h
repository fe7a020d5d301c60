#pragma once

// The rounded progress bar with its moving busy chunk, the progress block that shows the
// progress records of long operations, and a simpler label-and-bar panel.

#include "base/progress.h"

#include <QColor>
#include <QProgressBar>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;

namespace quillmere::shell {

class RoundedProgressBar : public QProgressBar {
    Q_OBJECT

public:
    static constexpr int BUSY_STEP_INTERVAL_MS = 28;
    static constexpr int BUSY_STEP_PX = 6;

    explicit RoundedProgressBar(QWidget* parent = nullptr);

    // The range setters also start or stop the busy animation. These setters hide QProgressBar's, which
    // repaint at once on a visible change: here a change is painted by the event loop, once per frame.
    void setRange(int minimum, int maximum);
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    void setValue(int value);
    void setTextVisible(bool visible);

    bool is_busy() const { return minimum() == 0 && maximum() == 0; }
    bool is_animating() const { return timer_.isActive(); }
    int busy_offset() const { return offset_; }
    // The colour the bar's text is drawn in now.
    QColor text_color() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void update_animation(bool visible);
    // Runs a QProgressBar setter with its immediate repaint held back, then marks the bar for the next paint.
    template <class Change>
    void change_later(Change&& change);
    void step();
    int chunk_width(int inner_width, int inner_height) const;

    QTimer timer_;
    int offset_ = 0;
};

// "{percent}% complete" for current of total, rounded half to even.
QString progress_percent_text(std::int64_t current, std::int64_t total);

class OperationProgress : public QWidget {
    Q_OBJECT

public:
    explicit OperationProgress(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    QLabel* detail() const { return detail_; }
    RoundedProgressBar* progress() const { return progress_; }

    void set_idle(const QString& label = QStringLiteral("Ready"), const QString& detail = QString());
    void set_busy(const QString& label, const QString& detail = QString());
    void set_progress(const QString& label, std::int64_t current, std::int64_t total,
                      const QString& detail = QString());
    void set_complete(const QString& label, const QString& detail = QString());

    // Shows an engine's record: its stage as the label ("Working" when it has none), a busy bar unless
    // the record is determinate, and the engine's weighted permille in place of the counts where it has one.
    void apply_update(const base::Progress& update);

private:
    void set_texts(const QString& label, const QString& detail);

    QLabel* label_;
    QLabel* detail_;
    RoundedProgressBar* progress_;
};

class ProgressPanel : public QWidget {
    Q_OBJECT

public:
    explicit ProgressPanel(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    RoundedProgressBar* progress() const { return progress_; }

    void set_running(const QString& label);
    void set_idle(const QString& label);

private:
    QLabel* label_;
    RoundedProgressBar* progress_;
};

} // namespace quillmere::shell

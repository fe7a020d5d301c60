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
#include <type_traits>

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

// What OperationProgress reads of a progress record.
struct ProgressFields {
    QString label = QStringLiteral("Working");
    QString detail{};
    std::optional<std::int64_t> current{};
    std::optional<std::int64_t> total{};
    bool busy = false;
};

namespace detail {
inline void read_text(QString& out, const QString& value) { out = value; }
inline void read_text(QString& out, const std::optional<QString>& value) { if (value) out = *value; }
template <class N>
void read_count(std::optional<std::int64_t>& out, const N& value) {
    if constexpr (std::is_arithmetic_v<N>) {
        out = static_cast<std::int64_t>(value);
    } else {
        if (value) out = static_cast<std::int64_t>(*value);
    }
}
template <class B>
void read_flag(bool& out, const B& value) {
    if constexpr (std::is_arithmetic_v<B>) out = static_cast<bool>(value);
    else out = value.value_or(false);
}
} // namespace detail

// Reads label, detail, current, total and busy by name from any record; a member that the
// record lacks (or that holds no value) keeps its default.
template <class Record>
ProgressFields progress_fields_of(const Record& record) {
    ProgressFields fields;
    if constexpr (requires { record.label; }) detail::read_text(fields.label, record.label);
    if constexpr (requires { record.detail; }) detail::read_text(fields.detail, record.detail);
    if constexpr (requires { record.current; }) detail::read_count(fields.current, record.current);
    if constexpr (requires { record.total; }) detail::read_count(fields.total, record.total);
    if constexpr (requires { record.busy; }) detail::read_flag(fields.busy, record.busy);
    return fields;
}

// The engines' shared progress record names its fields its own way: the stage is the label and
// `done` the current count. An empty stage keeps the default label.
inline ProgressFields progress_fields_of(const base::Progress& progress) {
    ProgressFields fields;
    if (!progress.stage.isEmpty()) fields.label = progress.stage;
    fields.detail = progress.detail;
    fields.current = progress.done;
    fields.total = progress.total;
    fields.busy = progress.busy;
    return fields;
}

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

    void apply_fields(const ProgressFields& fields);
    template <class Record>
    void apply_update(const Record& update) { apply_fields(progress_fields_of(update)); }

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

/*
 * Draws a progress bar by hand and wraps it in two widgets that move it between idle, busy and
 * determinate states. The range carries the state: 0 to 0 means busy, and a timer then slides a
 * chunk along the track, while a wider range gets a fill in proportion to the value. Range
 * changes, show events and hide events all meet in update_animation, so the timer runs only while
 * a busy bar is shown. The wrappers set the range before the value, because QProgressBar ignores a
 * value outside its present range.
 */
#include "shell/ui/progress_widgets.h"

#include "shell/ui/app_style.h"
#include "shell/ui/plain_label.h"
#include "shell/ui/palette.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace quillmere::shell {
namespace {

const QColor BORDER_COLOR(shell::palette::TRACK_BORDER);
const QColor TRACK_COLOR(shell::palette::TRACK);
const QColor FILL_COLOR(shell::palette::BLUE);
const QColor TEXT_COLOR(shell::palette::NAVY);
const QColor TEXT_ON_FILL_COLOR(shell::palette::ON_FILL);
// Share of the range from which the text changes colour. The text is centred, so the fill starts
// to run beneath it before the halfway point.
constexpr double WHITE_TEXT_FROM = 0.45;

} // namespace

// The timer is only prepared here; update_animation starts it once the bar is both shown and busy.
RoundedProgressBar::RoundedProgressBar(QWidget* parent) : QProgressBar(parent) {
    setMinimumHeight(18);
    timer_.setInterval(BUSY_STEP_INTERVAL_MS);
    connect(&timer_, &QTimer::timeout, this, &RoundedProgressBar::step);
}

template <class Change>
void RoundedProgressBar::change_later(Change&& change) {
    // QProgressBar decides on an immediate repaint from the value its own paintEvent last drew, which this
    // bar never runs, so it would repaint on every call. With updates held it only records the change.
    const bool enabled = updatesEnabled();
    // The former state is put back afterwards rather than plain true, so a bar whose updates were
    // already off stays that way. The change runs before this function returns, so the callers'
    // lambdas may capture by reference.
    setUpdatesEnabled(false);
    change();
    setUpdatesEnabled(enabled);
    update();
}

// The maximum is compared after being raised to the minimum, as QProgressBar stores it:
// setRange(5, 3) on a bar at 5 to 5 is no change. The animation is settled last because it reads
// the new range.
void RoundedProgressBar::setRange(int minimum, int maximum) {
    if (minimum != this->minimum() || std::max(minimum, maximum) != this->maximum()) {
        change_later([&] { QProgressBar::setRange(minimum, maximum); });
    }
    update_animation(isVisible());
}

void RoundedProgressBar::setMinimum(int minimum) {
    setRange(minimum, std::max(minimum, maximum()));
}

void RoundedProgressBar::setMaximum(int maximum) {
    setRange(std::min(minimum(), maximum), maximum);
}

void RoundedProgressBar::setValue(int value) {
    if (value == this->value()) return;
    change_later([&] { QProgressBar::setValue(value); });
}

void RoundedProgressBar::setTextVisible(bool visible) {
    if (visible == isTextVisible()) return;
    change_later([&] { QProgressBar::setTextVisible(visible); });
}

void RoundedProgressBar::showEvent(QShowEvent* event) {
    QProgressBar::showEvent(event);
    update_animation(true);
}

void RoundedProgressBar::hideEvent(QHideEvent* event) {
    QProgressBar::hideEvent(event);
    update_animation(false);
}

// Visibility is passed in so that the show and hide handlers state it themselves. When the timer
// is already in the wanted state the offset is left alone, so repeated busy updates do not throw
// the chunk back to the start.
void RoundedProgressBar::update_animation(bool visible) {
    const bool run = visible && is_busy();
    if (run == timer_.isActive()) return;
    offset_ = 0;
    if (run) timer_.start(); else timer_.stop();
}

// Takes 35% of the width, but at least twice the height and 36 pixels, and never more than the bar
// holds. An inner area of 200 by 16 gives 70; one of 80 by 16 gives 36, since 28 and 32 are
// smaller.
int RoundedProgressBar::chunk_width(int inner_width, int inner_height) const {
    const int wanted = std::max({static_cast<int>(inner_width * 0.35), inner_height * 2, 36});
    return std::min(inner_width, wanted);
}

void RoundedProgressBar::step() {
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    // A cycle is the bar plus one chunk, so the chunk slides fully out on the right before it
    // enters again on the left: 200 + 70 = 270, and offset 264 steps to 0. The lower bound of 1
    // keeps the modulo valid when the widget has no size yet.
    const int cycle = std::max(inner.width() + chunk_width(inner.width(), inner.height()), 1);
    offset_ = (offset_ + BUSY_STEP_PX) % cycle;
    update();
}

QColor RoundedProgressBar::text_color() const {
    const int span = maximum() - minimum();
    if (is_busy() || span <= 0) return TEXT_COLOR;
    // After a reset QProgressBar holds a value one below the minimum, so it is clamped before use.
    // With a range of 0 to 200, a value of 90 gives 0.45 and already takes the on-fill colour.
    const int value = std::clamp(this->value(), minimum(), maximum());
    const double fraction = double(value - minimum()) / span;
    return fraction >= WHITE_TEXT_FROM ? TEXT_ON_FILL_COLOR : TEXT_COLOR;
}

void RoundedProgressBar::paintEvent(QPaintEvent*) {
    // The half-pixel inset puts the one-pixel border on pixel centres, which keeps it sharp under
    // antialiasing.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (frame.isEmpty()) return;
    const double radius = std::min({double(GLOBAL_CORNER_RADIUS_PX), frame.height() / 2, frame.width() / 2});

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(BORDER_COLOR, 1));
    painter.setBrush(TRACK_COLOR);
    painter.drawRoundedRect(frame, radius, radius);

    const QRectF inner = QRectF(rect()).adjusted(1, 1, -1, -1);
    std::optional<QRectF> segment;
    if (is_busy()) {
        const int chunk = chunk_width(int(inner.width()), int(inner.height()));
        // The offset marks the chunk's right edge: at 0 it lies wholly left of the bar, and
        // nothing is drawn.
        segment = QRectF(inner.left() + offset_ - chunk, inner.top(), chunk, inner.height());
    } else {
        const int span = maximum() - minimum();
        if (span > 0) {
            const int value = std::clamp(this->value(), minimum(), maximum());
            const double width = inner.width() * (value - minimum()) / span;
            if (width > 0) segment = QRectF(inner.left(), inner.top(), width, inner.height());
        }
    }
    if (segment && segment->intersects(inner)) {
        // Never thinner than it is high, so a small value shows a round dot rather than a sliver.
        QRectF fill = *segment;
        if (fill.width() < inner.height()) fill.setWidth(inner.height());
        // The clip holds the fill inside the rounded track, both for a chunk that is partly
        // outside and for a fill widened past the end. It is undone by restore() before the text
        // is drawn.
        QPainterPath clip;
        clip.addRoundedRect(inner, radius, radius);
        painter.save();
        painter.setClipPath(clip);
        painter.setPen(Qt::NoPen);
        painter.setBrush(FILL_COLOR);
        painter.drawRoundedRect(fill, radius, radius);
        painter.restore();
    }

    if (isTextVisible()) {
        painter.setPen(text_color());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
}

// A total below 1 counts as 1 and current is held within 0 to total, so 0 of 0 reads 0%. Rounding
// can reach 100% early: 999 of 1000 is 99.9 and reads 100%.
QString progress_percent_text(std::int64_t current, std::int64_t total) {
    const std::int64_t t = std::max<std::int64_t>(total, 1);
    const std::int64_t c = std::clamp<std::int64_t>(current, 0, t);
    // Exact integer rounding, halves to the even neighbour: 12.5 -> 12, 37.5 -> 38.
    const __int128 scaled = static_cast<__int128>(c) * 100;
    // For 3 of 8, 300 / 8 is 37 with rest 4; twice the rest equals the total, and 37 is odd, so it
    // becomes 38. The 128-bit product keeps large counts from overflowing.
    std::int64_t percent = static_cast<std::int64_t>(scaled / t);
    const __int128 twice_rest = (scaled % t) * 2;
    if (twice_rest > t || (twice_rest == t && percent % 2 != 0)) ++percent;
    return QString::number(percent) + QStringLiteral("% complete");
}

OperationProgress::OperationProgress(QWidget* parent) : QWidget(parent) {
    label_ = plain_label(QStringLiteral("Ready"), {.object_name = QStringLiteral("sectionTitle"), .parent = this});
    label_->setAlignment(Qt::AlignCenter);
    detail_ = plain_label(QStringLiteral("Run Preview to compare source and target before syncing."),
                          {.object_name = QStringLiteral("mutedLabel"), .word_wrap = true, .parent = this});
    detail_->setAlignment(Qt::AlignCenter);
    progress_ = new RoundedProgressBar(this);
    // Any range other than 0 to 0 keeps the bar out of its busy state; value 0 leaves the track
    // empty.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setTextVisible(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(label_);
    column->addWidget(detail_);
    column->addWidget(progress_);
}

void OperationProgress::set_texts(const QString& label, const QString& detail) {
    label_->setText(label);
    detail_->setText(detail);
}

void OperationProgress::set_idle(const QString& label, const QString& detail) {
    set_texts(label, detail);
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setTextVisible(false);
}

// Safe to repeat for each new text: an unchanged 0 to 0 range leaves the moving chunk where it is.
void OperationProgress::set_busy(const QString& label, const QString& detail) {
    set_texts(label, detail);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
}

void OperationProgress::set_progress(const QString& label, std::int64_t current, std::int64_t total,
                                     const QString& detail) {
    set_texts(label, detail);
    std::int64_t t = std::max<std::int64_t>(total, 1);
    std::int64_t c = std::clamp<std::int64_t>(current, 0, t);
    // The text is made from the unscaled counts, so the scaling below cannot alter the percentage
    // shown.
    const QString text = progress_percent_text(c, t);
    // The bar's range is an int: very large totals are scaled down together with the value.
    if (t > INT_MAX) {
        // The added 1 makes the quotient fit an int: 3,000,000,000 gives divisor 2 and a range of
        // 1,500,000,000.
        const std::int64_t divisor = t / INT_MAX + 1;
        t /= divisor;
        c /= divisor;
    }
    progress_->setRange(0, static_cast<int>(t));
    progress_->setValue(static_cast<int>(c));
    progress_->setFormat(text);
    progress_->setTextVisible(true);
}

void OperationProgress::set_complete(const QString& label, const QString& detail) {
    set_texts(label, detail);
    progress_->setRange(0, 1);
    progress_->setValue(1);
    progress_->setFormat(QStringLiteral("100% complete"));
    progress_->setTextVisible(true);
}

// A busy flag wins over any numbers. Counts are used only when both are present, and a done count
// of 0 is present; with one of them absent the bar turns busy.
void OperationProgress::apply_update(const base::Progress& update) {
    const QString label = update.stage.isEmpty() ? QStringLiteral("Working") : update.stage;
    if (!update.busy && update.permille) {
        set_progress(label, *update.permille, base::PROGRESS_PERMILLE_TOTAL, update.detail);
    } else if (!update.busy && update.done && update.total) {
        set_progress(label, *update.done, *update.total, update.detail);
    } else {
        set_busy(label, update.detail);
    }
}

ProgressPanel::ProgressPanel(QWidget* parent) : QWidget(parent) {
    label_ = plain_label(QStringLiteral("Idle"), {.parent = this});
    progress_ = new RoundedProgressBar(this);
    progress_->setRange(0, 1);
    progress_->setValue(0);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(label_);
    column->addWidget(progress_);
}

void ProgressPanel::set_running(const QString& label) {
    label_->setText(label);
    progress_->setRange(0, 0);
}

// Leaves the bar full, unlike the constructor, which starts it empty.
void ProgressPanel::set_idle(const QString& label) {
    label_->setText(label);
    progress_->setRange(0, 1);
    progress_->setValue(1);
}

} // namespace quillmere::shell

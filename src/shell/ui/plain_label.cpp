#include "shell/ui/plain_label.h"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMargins>
#include <QPixmap>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace quillmere::shell {

namespace {

// A label that works out its sizes as QLabel does, from the same text measurements, but measures less.
// While a window is first shown, its layouts ask every label for its size hints (three measurements each)
// and wrapped ones for heights at a few widths, again and again, and QLabel lays out and shapes the whole
// text for each answer. Here the text is laid out once on one line; unwrapped, or at any width it fits with
// room to spare, it lays out the same, so that answer serves, and the measurements at other widths are kept. Everything a measurement depends on is part of
// the label's state: a change of any of it drops them. Labels that QLabel sizes another way (selectable,
// with a pixmap, a movie or a buddy's shortcut) keep QLabel's own answers.
class MeasuredLabel final : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        ensurePolished();
        return measured_here() ? size_for_width(-1) : QLabel::sizeHint();
    }

    QSize minimumSizeHint() const override {
        ensurePolished();
        if (!measured_here()) return QLabel::minimumSizeHint();
        const QSize hint = size_for_width(-1);
        // As wide as its widest word, as high as one line (or the hint, if lower).
        return {size_for_width(0).width(), std::min(size_for_width(QWIDGETSIZE_MAX).height(), hint.height())};
    }

    int heightForWidth(int width) const override {
        return measured_here() ? size_for_width(width).height() : QLabel::heightForWidth(width);
    }

private:
    struct State {
        QString text;
        QFont font;
        int dpi = 0;
        QMargins contents_margins;
        int margin = 0;
        int indent = 0;
        int frame_width = 0;
        Qt::Alignment alignment;
        QSize minimum_size;
        QSize maximum_size;
        Qt::TextFormat format = Qt::PlainText;
        Qt::TextInteractionFlags interaction;
        bool word_wrap = false;
        qint64 pixmap_key = 0;
        const QWidget* buddy = nullptr;  // with one, "&" marks a shortcut instead of showing
        const QMovie* movie = nullptr;
        bool operator==(const State&) const = default;
    };
    State state() const {
        return {.text = text(),
                .font = font(),
                .dpi = logicalDpiY(),
                .contents_margins = contentsMargins(),
                .margin = margin(),
                .indent = indent(),
                .frame_width = frameWidth(),
                .alignment = alignment(),
                .minimum_size = minimumSize(),
                .maximum_size = maximumSize(),
                .format = textFormat(),
                .interaction = textInteractionFlags(),
                .word_wrap = wordWrap(),
                .pixmap_key = pixmap().cacheKey(),
                .buddy = buddy(),
                .movie = movie()};
    }

    // Refreshes the kept measurements and tells whether this label is sized here.
    bool measured_here() const {
        State now = state();
        if (!(now == state_)) {
            state_ = std::move(now);
            one_line_.reset();
            measured_.fill({-1, {}});
            next_ = 0;
        }
        constexpr Qt::TextInteractionFlags text_control =
            Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable;
        // An empty label may not count as text at all (QLabel never took the empty text); QLabel answers.
        return !state_.text.isEmpty() && state_.format == Qt::PlainText && !(state_.interaction & text_control) &&
               state_.pixmap_key == 0 && state_.buddy == nullptr && state_.movie == nullptr &&
               !(state_.alignment & Qt::AlignJustify) && !state_.text.contains(QChar(0x9c));
    }

    int text_flags() const {
        const Qt::LayoutDirection direction = state_.text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
        const int flags = QStyle::visualAlignment(direction, state_.alignment) | Qt::TextExpandTabs |
                          (state_.word_wrap ? Qt::TextWordWrap : 0);
        // Centring divides by two; only the size is wanted, so it is left out, as QLabel does.
        return flags & ~(Qt::AlignVCenter | Qt::AlignHCenter);
    }

    // The text's bounding box when wrapped at `width`, as QFontMetrics::boundingRect gives it.
    QRect text_rect(int width) const {
        const QFontMetrics metrics = fontMetrics();
        const auto measure = [&](int w) { return metrics.boundingRect(0, 0, w, 2000, text_flags(), state_.text); };
        if (!one_line_) one_line_ = measure(QWIDGETSIZE_MAX);
        // Room for the last glyph's overhang, which decides a fit as well as the advances do.
        const int slack = std::max(metrics.maxWidth(), metrics.height());
        const bool untrimmed = state_.text.front().isSpace() || state_.text.back().isSpace();
        if (!state_.word_wrap || (!untrimmed && width >= one_line_->width() + slack)) return *one_line_;
        for (const Measured& kept : measured_) {
            if (kept.width == width) return kept.rect;
        }
        const QRect rect = measure(width);
        measured_[next_] = {width, rect};
        next_ = (next_ + 1) % measured_.size();
        return rect;
    }

    // QLabel's size of a plain text at `width` (-1: the width that suits the text).
    QSize size_for_width(int width) const {
        if (minimumWidth() > 0) width = std::max(width, minimumWidth());
        const QSize margins(state_.contents_margins.left() + state_.contents_margins.right(),
                            state_.contents_margins.top() + state_.contents_margins.bottom());
        int horizontal_extra = 2 * state_.margin;
        int vertical_extra = horizontal_extra;
        const QFontMetrics metrics = fontMetrics();
        const int flags = text_flags();
        int indent = state_.indent;
        if (indent < 0 && state_.frame_width != 0) indent = metrics.horizontalAdvance(u'x') - state_.margin * 2;
        if (indent > 0) {
            if (flags & (Qt::AlignLeft | Qt::AlignRight)) horizontal_extra += indent;
            if (flags & (Qt::AlignTop | Qt::AlignBottom)) vertical_extra += indent;
        }
        // Without a width, a wrapped text tries about 80 characters, then half and a quarter of that
        // while it stays short.
        const bool try_width = width < 0 && state_.word_wrap;
        if (try_width) {
            width = std::min(metrics.averageCharWidth() * 80, state_.maximum_size.width());
        } else if (width < 0) {
            width = 2000;
        }
        width -= horizontal_extra + margins.width();
        QRect rect = text_rect(width);
        if (try_width && rect.height() < 4 * metrics.lineSpacing() && rect.width() > width / 2) {
            rect = text_rect(width / 2);
        }
        if (try_width && rect.height() < 2 * metrics.lineSpacing() && rect.width() > width / 4) {
            rect = text_rect(width / 4);
        }
        return (QSize(rect.width() + horizontal_extra, rect.height() + vertical_extra) + margins)
            .expandedTo(state_.minimum_size);
    }

    struct Measured {
        int width = -1;
        QRect rect;
    };
    mutable State state_;
    mutable std::optional<QRect> one_line_;
    mutable std::array<Measured, 8> measured_{};
    mutable std::size_t next_ = 0;
};

} // namespace

QLabel* plain_label(const QString& text, const PlainLabelOptions& options) {
    auto* label = new MeasuredLabel(options.parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!options.object_name.isEmpty()) label->setObjectName(options.object_name);
    label->setWordWrap(options.word_wrap);
    return label;
}

QWidget* step_header(const QString& number, const QString& title) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* badge = plain_label(number, {.object_name = QStringLiteral("stepBadge")});
    badge->setFixedSize(24, 24);
    badge->setAlignment(Qt::AlignCenter);
    row->addWidget(badge);
    row->addWidget(plain_label(title, {.object_name = QStringLiteral("sectionTitle")}));
    row->addStretch(1);
    return header;
}

} // namespace quillmere::shell

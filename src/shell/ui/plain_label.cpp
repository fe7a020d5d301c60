#include "shell/ui/plain_label.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMargins>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <utility>

namespace quillmere::shell {

namespace {

// A wrapped label answers a layout's height-for-width questions from the answers it gave: while a window is
// first shown its layouts ask each label the same few widths many times over, and QLabel lays out and
// shapes the whole text for every answer. The answers hold while everything QLabel's own answer reads is
// unchanged; any change of it drops them.
class WrappedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override {
        State now = state();
        if (!(now == state_)) {
            state_ = std::move(now);
            answers_.fill({-1, 0});
            next_ = 0;
        }
        for (const Answer& answer : answers_) {
            if (answer.width == width) return answer.height;
        }
        const int height = QLabel::heightForWidth(width);
        if (width >= 0) {
            answers_[next_] = {width, height};
            next_ = (next_ + 1) % answers_.size();
        }
        return height;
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
        Qt::LayoutDirection direction = Qt::LeftToRight;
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
                .direction = layoutDirection(),
                .format = textFormat(),
                .interaction = textInteractionFlags(),
                .word_wrap = wordWrap(),
                .pixmap_key = pixmap().cacheKey(),
                .buddy = buddy(),
                .movie = movie()};
    }

    struct Answer {
        int width = -1;
        int height = 0;
    };
    mutable State state_;
    mutable std::array<Answer, 8> answers_{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
    mutable std::size_t next_ = 0;
};

} // namespace

QLabel* plain_label(const QString& text, const PlainLabelOptions& options) {
    auto* label = options.word_wrap ? new WrappedLabel(options.parent) : new QLabel(options.parent);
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

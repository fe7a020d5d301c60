/*
 * Draws item view rows as an optional icon beside one or two lines of text, the first wrapped or
 * elided and the second wrapped. A callback turns each model index into a row description; where
 * it gives none or throws, the standard delegate measures and paints the item. Measuring and
 * painting take wrapped text from one shared cache, so a layout made for a size hint is reused
 * when the paint works out the same text, font and width. Margins, icon size and line heights must
 * therefore be counted alike in both.
 */
#include "shell/ui/two_line_row_delegate.h"

#include "shell/core/interruptible_worker.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace quillmere::shell {
namespace {

// Both margins count twice, once for each side: sizeHint adds what paint cuts off option.rect.
constexpr int MARGIN_X = 4;
constexpr int MARGIN_Y = 2;
constexpr int ICON_GAP = 6;
constexpr int MIN_TEXT_WIDTH = 40;

QFont weighted(QFont font, int weight) {
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// Text laid out at a width, wrapping at word boundaries or anywhere, its lines placed from the top left.
struct WrappedText {
    // Held through a shared pointer, so a caller can go on drawing a layout the cache has since
    // dropped.
    QTextLayout layout;
    int height = 0;  // at least a line
};

std::shared_ptr<const WrappedText> lay_out(const QString& text, const QFont& font, int width) {
    auto wrapped = std::make_shared<WrappedText>();
    const int line_spacing = QFontMetrics(font).lineSpacing();
    // Empty text gets no lines but still takes up one line of height; drawing its layout paints
    // nothing.
    if (text.isEmpty()) {
        wrapped->height = line_spacing;
        return wrapped;
    }
    QTextLayout& layout = wrapped->layout;
    layout.setText(text);
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double y = 0.0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the height is read, since setting it is what fills the line
        // with text. At least 1 keeps a zero or negative width usable.
        line.setLineWidth(std::max(width, 1));
        line.setPosition(QPointF(0.0, y));
        y += line.height();
    }
    layout.endLayout();
    // Rounded up so a fractional last line isn't cut: line heights adding up to 43.5 give 44.
    wrapped->height = std::max(line_spacing, static_cast<int>(std::ceil(y)));
    return wrapped;
}

QSize icon_size_of(const QStyleOptionViewItem& option) {
    return option.decorationSize.isValid() ? option.decorationSize : QSize(16, 16);
}

} // namespace

struct TwoLineRowDelegate::WrappedTexts {
    // A layout is only valid for its exact text, font and width, so a resized column makes new
    // entries instead of changing old ones.
    struct Key {
        QString text;
        QFont font;
        int width = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            return qHashMulti(0, key.text, key.font, key.width);
        }
    };
    // A few screens of rows; older layouts are dropped whole, so a long scroll keeps the cache this size.
    static constexpr std::size_t CAPACITY = 512;

    // Looks in the current generation, then the previous one, and lays the text out only when both
    // miss. A hit in the previous generation is copied into the current one, so rows still in use
    // survive the next rotation.
    std::shared_ptr<const WrappedText> get(const QString& text, const QFont& font, int width) {
        Key key{text, font, width};
        for (auto* generation : {&current, &previous}) {
            const auto found = generation->find(key);
            if (found == generation->end()) continue;
            // Copied out before the rotation below, which may destroy the entry that found points
            // to.
            std::shared_ptr<const WrappedText> wrapped = found->second;
            if (generation == &previous) current.emplace(std::move(key), wrapped);
            rotate_if_full();
            return wrapped;
        }
        std::shared_ptr<const WrappedText> wrapped = lay_out(text, font, width);
        current.emplace(std::move(key), wrapped);
        rotate_if_full();
        return wrapped;
    }

private:
    // The 512th entry makes the current generation the previous one and frees the one before it.
    // After each get, current holds at most 511 entries and previous 512. The clear is needed
    // because a moved-from map has no promised content.
    void rotate_if_full() {
        if (current.size() < CAPACITY) return;
        previous = std::move(current);
        current.clear();
    }

    std::unordered_map<Key, std::shared_ptr<const WrappedText>, KeyHash> current;
    std::unordered_map<Key, std::shared_ptr<const WrappedText>, KeyHash> previous;
};

TwoLineRowDelegate::TwoLineRowDelegate(RowFor row_for, TextWidthFor text_width_for, QObject* parent)
    : QStyledItemDelegate(parent),
      row_for_(std::move(row_for)),
      text_width_for_(std::move(text_width_for)),
      wrapped_(std::make_unique<WrappedTexts>()) {}

// Defined here because the unique_ptr can only delete WrappedTexts where the type is complete.
TwoLineRowDelegate::~TwoLineRowDelegate() = default;

// Lays the text out anew on each call, bypassing the cache.
int TwoLineRowDelegate::wrapped_height(const QString& text, const QFont& font, int width) {
    return lay_out(text, font, width)->height;
}

QString TwoLineRowDelegate::shown_first_line(const TwoLineRow& row, const QFont& font, int width) {
    if (row.first_wraps) return row.first;
    // Measured in the weighted font, as bold text is wider and would be elided too late by the
    // plain one.
    return QFontMetrics(weighted(font, row.first_weight)).elidedText(row.first, Qt::ElideRight, width);
}

QSize TwoLineRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    std::optional<TwoLineRow> row;
    try {
        // Asked as unselected, so a row whose texts or weights changed with selection would be
        // painted at a height measured for its other look.
        row = row_for_ ? row_for_(index, false) : std::nullopt;
    } catch (...) {
        report_unexpected_exception(std::current_exception());
    }
    if (!row) return QStyledItemDelegate::sizeHint(option, index);
    // Measured from the row's own look alone: the item's display text is not what is painted, and laying it out
    // as well took a third of the time a tree spends measuring rows.
    const int width = std::max(MIN_TEXT_WIDTH, text_width_for_ ? text_width_for_(index) : option.rect.width());
    const QFont first_font = weighted(option.font, row->first_weight);
    int height = row->first_wraps ? wrapped_->get(row->first, first_font, width)->height
                                  : QFontMetrics(first_font).height();
    if (!row->second.isEmpty()) {
        height += row->line_spacing + wrapped_->get(row->second, weighted(option.font, row->second_weight), width)->height;
    }
    // For example, lines of 16 and 16 with a line_spacing of 2 and no buffer give 34, plus 4 for
    // the margins: 38. A 32 pixel icon needs only 36, so 38 stays unless min_height is larger.
    height += 2 * MARGIN_Y + row->height_buffer;
    int icon_width = 0;
    if (!row->icon.isNull()) {
        const QSize icon = icon_size_of(option);
        icon_width = icon.width() + ICON_GAP;
        height = std::max(height, icon.height() + 2 * MARGIN_Y);
    }
    return {2 * MARGIN_X + icon_width + width, std::max(row->min_height, height)};
}

void TwoLineRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    std::optional<TwoLineRow> row;
    try {
        row = row_for_ ? row_for_(index, selected) : std::nullopt;
    } catch (...) {
        report_unexpected_exception(std::current_exception());
    }
    if (!row) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    // Fills opt from the index; text and icon are then removed so the style draws just the panel,
    // with its selection and hover look.
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    painter->save();
    painter->setClipRect(option.rect);
    QRect area = option.rect.adjusted(MARGIN_X, MARGIN_Y, -MARGIN_X, -MARGIN_Y);
    if (row->background) {
        painter->setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path;
        // Inset by a pixel above and below, leaving a gap of two between the backgrounds of
        // adjacent rows. It's painted over the style's panel.
        path.addRoundedRect(QRectF(option.rect.adjusted(0, 1, 0, -1)), 4, 4);
        painter->fillPath(path, *row->background);
    }
    if (!row->icon.isNull()) {
        const QSize icon_size = icon_size_of(option);
        // Centred within the top 24 pixels at most, so in a tall row the icon stays near the first
        // line: a 16 pixel icon in a 40 pixel area sits 4 below its top.
        const QRect icon_rect(area.left(), area.top() + (std::min(area.height(), 24) - icon_size.height()) / 2,
                              icon_size.width(), icon_size.height());
        row->icon.paint(painter, icon_rect);
        // QRect::right() is the last pixel inside the icon, hence the 1 before the gap.
        area.setLeft(icon_rect.right() + 1 + ICON_GAP);
    }
    const QPalette::ColorGroup group = option.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const QColor fallback = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    // Narrowed to the space left after margins and icon, but never below the minimum; the clip
    // rectangle cuts what then sticks out.
    const int width = std::max(MIN_TEXT_WIDTH, std::min(area.width(), text_width_for_ ? text_width_for_(index) : area.width()));
    const QFont first_font = weighted(option.font, row->first_weight);
    painter->setFont(first_font);
    painter->setPen(row->first_color.isValid() ? row->first_color : fallback);
    int y = area.top();
    if (row->second.isEmpty() && !row->first_wraps) {
        // One line: centred like an ordinary item.
        const QRect line(area.left(), area.top(), width, area.height());
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, shown_first_line(*row, option.font, width));
        painter->restore();
        return;
    }
    if (row->first_wraps) {
        const std::shared_ptr<const WrappedText> first = wrapped_->get(row->first, first_font, width);
        // The layout carries its own font but takes its colour from the painter's pen, so the pen
        // must be set before each draw.
        first->layout.draw(painter, QPointF(area.left(), y));
        y += first->height;
    } else {
        const QFontMetrics metrics(first_font);
        painter->drawText(QRect(area.left(), y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          shown_first_line(*row, option.font, width));
        y += metrics.height();
    }
    if (!row->second.isEmpty()) {
        y += row->line_spacing;
        const QFont second_font = weighted(option.font, row->second_weight);
        painter->setFont(second_font);
        painter->setPen(row->second_color.isValid() ? row->second_color : fallback);
        wrapped_->get(row->second, second_font, width)->layout.draw(painter, QPointF(area.left(), y));
    }
    painter->restore();
}

} // namespace quillmere::shell

#include "shell/ui/two_line_row_delegate.h"

#include "shell/core/interruptible_worker.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace quillmere::shell {
namespace {

constexpr int MARGIN_X = 4;
constexpr int MARGIN_Y = 2;
constexpr int ICON_GAP = 6;
constexpr int MIN_TEXT_WIDTH = 40;

QFont weighted(QFont font, int weight) {
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// Lays the text out at the width and draws it from the top left; returns the height taken.
int draw_wrapped(QPainter* painter, const QString& text, const QFont& font, const QPointF& at, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double y = 0.0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0.0, y));
        y += line.height();
    }
    layout.endLayout();
    layout.draw(painter, at);
    return static_cast<int>(std::ceil(y));
}

} // namespace

TwoLineRowDelegate::TwoLineRowDelegate(RowFor row_for, TextWidthFor text_width_for, QObject* parent)
    : QStyledItemDelegate(parent), row_for_(std::move(row_for)), text_width_for_(std::move(text_width_for)) {}

int TwoLineRowDelegate::wrapped_height(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    if (text.isEmpty()) return metrics.lineSpacing();
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double height = 0.0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        height += line.height();
    }
    layout.endLayout();
    return std::max(metrics.lineSpacing(), static_cast<int>(std::ceil(height)));
}

QString TwoLineRowDelegate::shown_first_line(const TwoLineRow& row, const QFont& font, int width) {
    if (row.first_wraps) return row.first;
    return QFontMetrics(weighted(font, row.first_weight)).elidedText(row.first, Qt::ElideRight, width);
}

QSize TwoLineRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    std::optional<TwoLineRow> row;
    try {
        row = row_for_ ? row_for_(index, false) : std::nullopt;
    } catch (...) {
        report_unexpected_exception(std::current_exception());
    }
    if (!row) return base;
    const int width = std::max(MIN_TEXT_WIDTH, text_width_for_ ? text_width_for_(index) : option.rect.width());
    const QFont first_font = weighted(option.font, row->first_weight);
    int height = row->first_wraps ? wrapped_height(row->first, first_font, width) : QFontMetrics(first_font).height();
    if (!row->second.isEmpty()) {
        height += row->line_spacing + wrapped_height(row->second, weighted(option.font, row->second_weight), width);
    }
    height += 2 * MARGIN_Y + row->height_buffer;
    return {base.width(), std::max({row->min_height, height, base.height()})};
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
        path.addRoundedRect(QRectF(option.rect.adjusted(0, 1, 0, -1)), 4, 4);
        painter->fillPath(path, *row->background);
    }
    if (!row->icon.isNull()) {
        const QSize icon_size = option.decorationSize.isValid() ? option.decorationSize : QSize(16, 16);
        const QRect icon_rect(area.left(), area.top() + (std::min(area.height(), 24) - icon_size.height()) / 2,
                              icon_size.width(), icon_size.height());
        row->icon.paint(painter, icon_rect);
        area.setLeft(icon_rect.right() + 1 + ICON_GAP);
    }
    const QPalette::ColorGroup group = option.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const QColor fallback = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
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
        y += draw_wrapped(painter, row->first, first_font, QPointF(area.left(), y), width);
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
        draw_wrapped(painter, row->second, second_font, QPointF(area.left(), y), width);
    }
    painter->restore();
}

} // namespace quillmere::shell

#include "duplicate_finder/ui/row_visuals.h"

#include "shell/ui/plain_label.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTextLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillmere::duplicate_finder::ui {
namespace {

constexpr int LINE_FLOOR_WIDTH = 180;
constexpr int LINE_INSET = 16;
constexpr int ROW_HEIGHT_BUFFER = 6;
constexpr int GROUP_LABEL_BUFFER = 2;
constexpr int GROUP_SECOND_LABEL_BUFFER = 4 + 1;

QLabel* row_label(QWidget* parent, bool wrap) {
    QLabel* label = shell::plain_label(QString(), {.word_wrap = wrap, .parent = parent});
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QVBoxLayout* row_layout(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(4, 2, 4, 2);
    return layout;
}

int line_width(int usable_width) { return std::max(LINE_FLOOR_WIDTH, usable_width - LINE_INSET); }

void fit_wrapping_label(QLabel* label, int width, int buffer) {
    if (label->isHidden()) return;
    label->setFixedSize(width, wrapped_text_height(label, width) + buffer);
}

} // namespace

int wrapped_text_height(const QLabel* label, int width) {
    const QFontMetrics metrics(label->font());
    const QString text = label->text();
    if (text.isEmpty()) return label->sizeHint().height();
    QTextLayout layout(text, label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double height = 0.0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return std::max(metrics.lineSpacing(), static_cast<int>(std::ceil(height)));
}

FileRowWidget::FileRowWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("duplicateFileRow"));
    auto* layout = row_layout(this);
    first_ = row_label(this, false);
    second_ = row_label(this, true);
    layout->addWidget(first_);
    layout->addWidget(second_);
}

void FileRowWidget::set_content(const QString& first_line, const QString& second_line, RowToneStyle tone) {
    source_text_ = first_line;
    wraps_ = tone.emphasis;
    tone_ = tone;
    first_->setWordWrap(wraps_);
    first_->setText(first_line);
    QFont font = first_->font();
    font.setBold(tone.emphasis);
    first_->setFont(font);
    second_->setText(second_line);
    second_->setVisible(!second_line.isEmpty());
    static_cast<QVBoxLayout*>(layout())->setSpacing(second_line.isEmpty() ? 0 : 4);
    apply_selection(selected_);
}

void FileRowWidget::apply_selection(bool selected) {
    selected_ = selected;
    const QString color = selected ? QString::fromLatin1(SELECTED_ROW_TEXT) : row_tone_widget_color(tone_.tone);
    const QString background = selected ? QString::fromLatin1(SELECTED_ROW_BACKGROUND) : QStringLiteral("transparent");
    setStyleSheet(QStringLiteral("QWidget#duplicateFileRow { background: %1; border: none; border-radius: 4px; }"
                                 "QLabel { background: transparent; color: %2; }"
                                 "QLabel#firstLine { font-weight: %3; }")
                      .arg(background, color, tone_.emphasis ? QStringLiteral("700") : QStringLiteral("400")));
    first_->setObjectName(QStringLiteral("firstLine"));
    setAttribute(Qt::WA_StyledBackground, true);
}

int FileRowWidget::fit_to_width(int usable_width) {
    const int width = line_width(usable_width);
    if (wraps_) {
        first_->setText(source_text_);
        fit_wrapping_label(first_, width, 0);
    } else {
        const QFontMetrics metrics(first_->font());
        first_->setText(metrics.elidedText(source_text_, Qt::ElideRight, width));
        first_->setFixedSize(width, first_->sizeHint().height());
    }
    fit_wrapping_label(second_, width, 0);
    setFixedWidth(usable_width);
    layout()->activate();
    return layout()->sizeHint().height();
}

GroupRowWidget::GroupRowWidget(const QString& detail, const QString& keep_text, const QString& keep_tone,
                               QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = row_layout(this);
    layout->setSpacing(keep_text.isEmpty() ? 0 : 2);
    detail_ = row_label(this, true);
    detail_->setText(detail);
    keep_ = row_label(this, true);
    keep_->setText(keep_text);
    keep_->setVisible(!keep_text.isEmpty());
    layout->addWidget(detail_);
    layout->addWidget(keep_);
    const QString keep_color = keep_tone == QLatin1String("error")     ? QStringLiteral("#b42318")
                               : keep_tone == QLatin1String("warning") ? QStringLiteral("#b54708")
                                                                       : QStringLiteral("#667085");
    detail_->setStyleSheet(QStringLiteral("background: transparent; color: #344054; font-weight: 600;"));
    keep_->setStyleSheet(QStringLiteral("background: transparent; color: %1;").arg(keep_color));
    setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    setToolTip(QString(detail + QLatin1Char('\n') + keep_text).trimmed());
}

int GroupRowWidget::fit_to_width(int usable_width) {
    const int width = line_width(usable_width);
    fit_wrapping_label(detail_, width, GROUP_LABEL_BUFFER);
    fit_wrapping_label(keep_, width, GROUP_SECOND_LABEL_BUFFER);
    setFixedWidth(usable_width);
    layout()->activate();
    return layout()->sizeHint().height();
}

int results_content_width(const QTreeWidget* tree, int content_minimum_width) {
    return std::max(content_minimum_width, tree->columnWidth(0) - 20);
}

namespace {

void set_row_height(QTreeWidget* tree, QTreeWidgetItem* item, int height) {
    for (int column = 0; column < tree->columnCount(); ++column) {
        const QSize hint(tree->columnWidth(column), height);
        // An unchanged hint is not set again: every change makes the view lay itself out.
        if (item->sizeHint(column) != hint) item->setSizeHint(column, hint);
    }
}

} // namespace

void refresh_group_row_heights(QTreeWidget* tree, QTreeWidgetItem* group, int content_width) {
    if (auto* widget = qobject_cast<GroupRowWidget*>(tree->itemWidget(group, 0))) {
        set_row_height(tree, group, std::max(GROUP_ROW_MIN_HEIGHT, widget->fit_to_width(content_width) + ROW_HEIGHT_BUFFER));
    }
    // Collapsed children are not shown, so their heights wait for the expansion that shows them.
    if (!group->isExpanded()) return;
    const int file_width = std::max(LINE_FLOOR_WIDTH, content_width - TREE_CHILD_ROW_DECORATION_WIDTH);
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem* child = group->child(i);
        if (auto* widget = qobject_cast<FileRowWidget*>(tree->itemWidget(child, 0))) {
            set_row_height(tree, child, std::max(FILE_ROW_MIN_HEIGHT, widget->fit_to_width(file_width) + ROW_HEIGHT_BUFFER));
        }
    }
}

} // namespace quillmere::duplicate_finder::ui

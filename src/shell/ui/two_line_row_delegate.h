#pragma once

// Paints the first column of a result list's rows from a model: an icon, a first line (elided, or wrapped), and
// an optional wrapped second line under it, in colours that follow the row's tone and selection. Rows are
// measured at the width the view gives their text, so a list of any length costs only what is on screen.
// GUI thread only.

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>

namespace quillmere::shell {

struct TwoLineRow {
    QIcon icon{};
    QString first;
    QString second{};            // empty: one line
    bool first_wraps = false;    // else elided at the right
    int first_weight = QFont::Normal;
    int second_weight = QFont::Normal;
    QColor first_color{};        // invalid: the view's text colour for the row's state
    QColor second_color{};
    std::optional<QColor> background{};  // drawn under the text instead of the view's own row background
    int min_height = 24;
    int height_buffer = 6;       // added to the text's height
    int line_spacing = 4;        // between the two lines
};

class TwoLineRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // The row's look for its selection state; none: the column is painted as an ordinary item.
    using RowFor = std::function<std::optional<TwoLineRow>(const QModelIndex& index, bool selected)>;
    // The width the row's text may take (its lines are elided or wrapped to it).
    using TextWidthFor = std::function<int(const QModelIndex& index)>;

    TwoLineRowDelegate(RowFor row_for, TextWidthFor text_width_for, QObject* parent = nullptr);
    ~TwoLineRowDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The height of text in that font at that width, wrapping at word boundaries or anywhere: at least a line.
    static int wrapped_height(const QString& text, const QFont& font, int width);
    // The first line as painted: the text itself when it wraps, else elided to the width.
    static QString shown_first_line(const TwoLineRow& row, const QFont& font, int width);

private:
    struct WrappedTexts;

    RowFor row_for_;
    TextWidthFor text_width_for_;
    // The rows last measured, laid out: a view measures a row and then paints it, and laying text out is most
    // of what either costs.
    std::unique_ptr<WrappedTexts> wrapped_;
};

} // namespace quillmere::shell

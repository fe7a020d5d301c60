/*
 * Builds a card that shows an icon beside a number and its caption, and that acts as one large
 * button. The child labels let the mouse through, so presses and releases reach the card itself,
 * which turns them into clicked().
 */
#include "shell/ui/metric_card.h"

#include "base/number_format.h"
#include "shell/ui/app_icons.h"
#include "shell/ui/painted_icons.h"
#include "shell/ui/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace quillmere::shell {
namespace {

// Without the transparent attribute the label under the pointer would be the target of the mouse
// events instead of the card.
QLabel* passive_label(const QString& text, const QString& object_name, QWidget* parent) {
    QLabel* label = plain_label(text, {.object_name = object_name, .parent = parent});
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    return label;
}

} // namespace

MetricCard::MetricCard(const QString& title, const QString& accent, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("metricCard"));
    setProperty("accent", accent);
    setProperty("disableLabelSelection", true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);

    // The accent becomes part of the object name: "copy" gives "copyMetricIcon".
    icon_ = passive_label(QString(), accent + QStringLiteral("MetricIcon"), this);
    icon_->setFixedSize(40, 40);
    icon_->setAlignment(Qt::AlignCenter);
    value_ = passive_label(QStringLiteral("0"), QStringLiteral("metricValue"), this);
    title_ = passive_label(title, QStringLiteral("mutedLabel"), this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    row->addWidget(icon_);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(value_);
    column->addWidget(title_);
    row->addLayout(column, 1);
}

void MetricCard::set_value(std::int64_t count) {
    value_->setText(base::group_digits(count));
}

// This and set_icon() fill the same label, so the later call wins.
void MetricCard::set_metric_icon(const QString& kind, const QString& color) {
    icon_->setPixmap(metric_pixmap(kind, QColor(color), 24));
}

void MetricCard::set_icon(const QString& name, const QString& color) {
    icon_->setPixmap(lucide_pixmap(name, color, 20));
}

void MetricCard::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the rect check lets a user drag off the card to cancel.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
}

} // namespace quillmere::shell

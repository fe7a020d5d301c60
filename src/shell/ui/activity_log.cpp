#include "shell/ui/activity_log.h"

#include "base/paths.h"

#include <QListWidget>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmere::shell {
namespace {

QString twelve_hour(const QTime& time) {
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2:%3 %4")
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

} // namespace

// Every line is one line high, so the list lays its rows out as uniform and asks for one size only: the widest
// line's, so that it still scrolls far enough to show that line whole. Left to measure each row, the list
// measured every line again on each addition, and a long log made each new line cost more.
class ActivityLog::WidestLineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    int widest_row = -1;
    int widest_width = -1;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QModelIndex widest = widest_row < 0 ? QModelIndex() : index.siblingAtRow(widest_row);
        return QStyledItemDelegate::sizeHint(option, widest.isValid() ? widest : index);
    }
};

std::optional<QString> stamped_activity_line(const QString& message) {
    static const QRegularExpression stamp(
        QStringLiteral(R"(\A\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\]\s+)"));
    const QRegularExpressionMatch match = stamp.match(message);
    if (match.hasMatch()) {
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
        // A stamp that names no real date or time of day is just part of the message.
        if (date.isValid() && time.isValid()) {
            return twelve_hour(time) + QStringLiteral("  ") + base::display_line(message.mid(match.capturedLength(0)));
        }
    }
    return std::nullopt;
}

QString activity_line(const QString& message, const QTime& now) {
    // A file name in a message never splits the line, on screen or in the saved log.
    return stamped_activity_line(message).value_or(twelve_hour(now) + QStringLiteral("  ") + base::display_line(message));
}

ActivityLog::ActivityLog(QWidget* parent, Clock clock) : QWidget(parent), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return QTime::currentTime(); };
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("activityList"));
    list_->setMinimumHeight(135);
    delegate_ = new WidestLineDelegate(list_);
    list_->setItemDelegate(delegate_);
    list_->setUniformItemSizes(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(list_);
}

void ActivityLog::add_entry(const QString& message) {
    append_line(message);
}

void ActivityLog::append_line(const QString& message) {
    const std::optional<QString> stamped = stamped_activity_line(message);
    list_->addItem(stamped ? *stamped : activity_line(message, clock_()));
    note_added_rows(list_->count() - 1);
    list_->scrollToBottom();
}

void ActivityLog::add_entries(const QStringList& messages) {
    if (messages.isEmpty()) return;
    const QTime now = clock_();
    QStringList lines;
    lines.reserve(messages.size());
    for (const QString& message : messages) lines.append(activity_line(message, now));
    const int first = list_->count();
    list_->addItems(lines);
    note_added_rows(first);
    list_->scrollToBottom();
}

void ActivityLog::note_added_rows(int first_row) {
    const QFontMetrics metrics = list_->fontMetrics();
    for (int row = std::max(first_row, 0); row < list_->count(); ++row) {
        const int width = metrics.horizontalAdvance(list_->item(row)->text());
        if (width > delegate_->widest_width) {
            delegate_->widest_width = width;
            delegate_->widest_row = row;
        }
    }
}

void ActivityLog::clear() {
    list_->clear();
    delegate_->widest_row = -1;
    delegate_->widest_width = -1;
}

QStringList ActivityLog::entries() const {
    QStringList lines;
    lines.reserve(list_->count());
    for (int row = 0; row < list_->count(); ++row) lines.append(list_->item(row)->text());
    return lines;
}

} // namespace quillmere::shell

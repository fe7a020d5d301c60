#pragma once

// The list of time-stamped activity lines that every tool window shows under its form.

#include <QDateTime>
#include <QStringList>
#include <QTime>
#include <QWidget>

#include <functional>
#include <optional>

class QListWidget;

namespace quillmere::shell {

// The shown line for a message: a message that starts with "[YYYY-MM-DD HH:MM:SS]" and white
// space keeps that time of day and loses the stamp; any other is shown whole after `now`.
// Times read "09:05:07 PM". Control characters of the message are escaped (base::display_line):
// one message is one line.
QString activity_line(const QString& message, const QTime& now);
// The shown line of a stamped message; none for any other.
std::optional<QString> stamped_activity_line(const QString& message);

class ActivityLog : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<QTime()>;

    explicit ActivityLog(QWidget* parent = nullptr, Clock clock = {});

    QListWidget* list() const { return list_; }

    void add_entry(const QString& message);
    // Many lines in one insertion and one scroll: a batch's record of each file.
    void add_entries(const QStringList& messages);
    void append_line(const QString& message);
    void clear();
    QStringList entries() const;

private:
    class WidestLineDelegate;
    // Keeps the widest line known to the delegate, measuring only the rows from `first_row` on.
    void note_added_rows(int first_row);

    QListWidget* list_;
    WidestLineDelegate* delegate_;
    Clock clock_;
};

} // namespace quillmere::shell

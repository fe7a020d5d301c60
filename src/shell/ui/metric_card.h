#pragma once

// The clickable count card of the preview dashboard.

#include <QFrame>
#include <QString>

#include <cstdint>

class QLabel;

namespace quillmere::shell {

class MetricCard : public QFrame {
    Q_OBJECT

public:
    MetricCard(const QString& title, const QString& accent, QWidget* parent = nullptr);

    QLabel* icon_label() const { return icon_; }
    QLabel* value_label() const { return value_; }
    QLabel* title_label() const { return title_; }

    // "12,345" whatever the locale.
    void set_value(std::int64_t count);
    // A painted metric glyph ("copy", "update", "unchanged", "target") at 24 px.
    void set_metric_icon(const QString& kind, const QString& color);
    // An icon of the icon set at 20 px.
    void set_icon(const QString& name, const QString& color);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* icon_;
    QLabel* value_;
    QLabel* title_;
};

} // namespace quillmere::shell

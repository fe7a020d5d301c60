#pragma once

// A framed status banner for information, warnings and errors, and a small information button.

#include <QFrame>
#include <QString>
#include <QToolButton>

class QLabel;

namespace quillmere::shell {

class StatusBanner : public QFrame {
    Q_OBJECT

public:
    explicit StatusBanner(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    // The kind is "error" when `error` is true, else `kind`: "error" and "warning" have their
    // own look, any other kind the application stylesheet's.
    void set_status(const QString& message, bool error = false, const QString& kind = QStringLiteral("info"));

private:
    QLabel* label_;
};

class InfoIcon : public QToolButton {
    Q_OBJECT

public:
    explicit InfoIcon(const QString& tooltip, QWidget* parent = nullptr);
};

} // namespace quillmere::shell

#pragma once

// Makes the text of every label selectable by mouse and keyboard, except labels without
// text, labels inside buttons and labels under a widget whose "disableLabelSelection"
// property is true.

#include <QObject>
#include <QPointer>

class QApplication;
class QLabel;
class QTimer;

namespace quillmere::app {

inline constexpr char TRACKING_PROPERTY[] = "_selectable_text_tracking_installed";

class SelectableTextController : public QObject {
    Q_OBJECT

public:
    explicit SelectableTextController(QObject* parent = nullptr, int rescan_interval_ms = 250);

    // Starts the rescan timer and runs a first pass at once.
    void install_on(QApplication* app);
    void refresh_labels();

    bool eventFilter(QObject* watched, QEvent* event) override;

    static bool should_be_selectable(const QLabel* label);
    // Sets or clears exactly the two selection flags, and only when they change.
    static void apply_rule(QLabel* label);

private:
    QPointer<QApplication> app_;
    QTimer* rescan_timer_;
};

SelectableTextController* install_selectable_text_behavior(QApplication* app);

} // namespace quillmere::app
